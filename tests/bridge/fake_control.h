// The controls of the fake trading library (fake_library.cpp): every export of the
// bridge's list, answering canned results, logging each call and firing the
// registered procedures from a thread of its own. Tests reach them with dlsym.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Forgets the log, the canned answers and the registrations. */
typedef void (*FakeResetFn)(void);
/* Nonzero: every export answers 0 at once, logging and writing nothing; 0: as before. */
typedef void (*FakeSetQuietFn)(int32_t quiet);
/* The result an export answers (int, char or double exports; 0 unless set). */
typedef void (*FakeSetResultFn)(const char* name, int32_t result);
/* The text rvGetErrorMessage answers ("" unless set). */
typedef void (*FakeSetTextFn)(const char* name, const char* text);
/* The bytes an export writes into its first output pointer on every call; at most the
 * pointer's record (all of them for a text or untyped pointer). */
typedef void (*FakeSetOutputFn)(const char* name, const void* bytes, int32_t size);
/* The same for its output pointer `index` (0 the first), for an export of several. */
typedef void (*FakeSetOutputAtFn)(const char* name, int32_t index, const void* bytes, int32_t size);
/* The calls so far: each "name(arguments)", one a line (a record by its size in braces,
 * an int passed by address as & and its value), into buffer (cut to its
 * capacity, zero-terminated); answers the whole text's length. */
typedef int32_t (*FakeLogFn)(char* buffer, int32_t capacity);
/* The record bytes that call `index` passed (its first record argument); answers
 * their number, -1 for no such call. */
typedef int32_t (*FakeCallRecordFn)(int32_t index, void* buffer, int32_t capacity);
/* Queues `count` firings of event `id` with the record given (size bytes, the rest
 * of the 501-byte event zero); with stampTime the first 8 bytes of each firing carry
 * the monotonic clock's nanoseconds at the firing. The fake's thread fires them in
 * order. */
typedef void (*FakeFireFn)(int32_t id, const void* record, int32_t size, int32_t count, int32_t stampTime);
/* Waits up to timeoutMs until every queued firing has been made; 1 when it has. */
typedef int32_t (*FakeWaitIdleFn)(int32_t timeoutMs);
/* 1 while a procedure is registered for the event. */
typedef int32_t (*FakeRegisteredFn)(int32_t id);

#ifdef __cplusplus
}
#endif
