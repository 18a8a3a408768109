/* RUVOAPI: the client library of the trading platform.
 *
 * Every export returns a result code (RV_SUCCESS and the RV_ERR_ codes below)
 * unless stated. Texts cross as zero-terminated 8-bit (Windows-1252) characters in
 * fields of fixed capacity; records are packed. Call rvInitialise first and
 * rvGetErrorMessage for the text of a code. */
#ifndef RUVOAPI_H
#define RUVOAPI_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define RV_CALL __stdcall
#else
#define RV_CALL
#endif

#if defined(_WIN32)
#define RV_API __declspec(dllimport)
#elif defined(RUVO_BUILDING_LIBRARY)
#define RV_API __attribute__((visibility("default")))
#else
#define RV_API
#endif

#ifdef __cplusplus
#define RV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define RV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Result codes. */
enum {
    RV_SUCCESS = 0,
    RV_ERR_NOT_INITIALISED = 1,
    RV_ERR_CALLBACKS_NOT_SET = 2,
    RV_ERR_UNKNOWN_CALLBACK = 3,
    RV_ERR_NOT_LOGGED_ON = 4,
    RV_ERR_OLD_PASSWORD = 5,
    RV_ERR_BLANK_PASSWORD = 6,
    RV_ERR_NOT_ENABLED = 7,
    RV_ERR_INVALID_INDEX = 8,
    RV_ERR_TRADER_NOT_FOUND = 9,
    RV_ERR_NO_DATA = 10,
    RV_ERR_GENERIC = 11,
    RV_ERR_VERSION_MISMATCH = 13,
    RV_ERR_UNEXPECTED = 99
};

/* Environment letters for rvInitialise. */
#define RV_ENV_LIVE 'C'
#define RV_ENV_LIVE_G 'G'
#define RV_ENV_TEST 'T'
#define RV_ENV_TEST_G 'g'

/* The interface version this header describes; pass it to rvInitialise. */
#define RV_INTERFACE_VERSION "v2.8.3"

/* rvGetAPIBuildVersion writes at most this many bytes, the terminating zero included. */
#define RV_BUILD_VERSION_MAX 64

/* Debug options of rvEnable and rvDisable. */
#define RV_DEBUG_DEBUGGING 1
#define RV_DEBUG_HOST_LOG 2
#define RV_DEBUG_PRICE_FEED_LOG 4
#define RV_DEBUG_DOM_LOG 8
#define RV_DEBUG_ORDER_LOG 16
#define RV_DEBUG_FLUSH_BUG_BUSTER 32
#define RV_DEBUG_TRACE_APP_CALLS 64
#define RV_DEBUG_DEBUG_DEBUGGING 128

/* Initialisation and diagnostics. */
RV_API int32_t RV_CALL rvInitialise(char Environment, const char* APIVersion,
                                    const char* ApplicationID, const char* ApplicationVersion,
                                    uint8_t InitReset);
RV_API void RV_CALL rvSetClientPath(const char* Path);
RV_API const char* RV_CALL rvGetErrorMessage(int32_t Code);
RV_API int32_t RV_CALL rvDumpLastError(void);
RV_API int32_t RV_CALL rvGetAPIBuildVersion(char* Buffer);

/* Debug options and free text in the trace log. */
RV_API void RV_CALL rvEnable(int32_t Flags);
RV_API int32_t RV_CALL rvDisable(int32_t Flags);
RV_API void RV_CALL rvLogString(const char* Text);

/* Settings. Each answers RV_ERR_NOT_INITIALISED without rvInitialise and brings
 * its value into range: reconnect periods at least 5 s; handshake intervals 0 to
 * 900 s with time-outs of at least twice the interval and at most 1800 s (a
 * negative time-out switches it off); failure delays 0 to 3600 s; price age 0 to
 * 255. Flags: 'Y' sets, anything else clears. TLS, Quellor and the market-data token
 * take effect only before rvReady (or after rvDisconnect). */
RV_API int32_t RV_CALL rvSetHostReconnect(int32_t Seconds);
RV_API int32_t RV_CALL rvSetPriceReconnect(int32_t Seconds);
RV_API int32_t RV_CALL rvSetPriceAgeCounter(int32_t Count);
RV_API int32_t RV_CALL rvSetHandShakePeriod(int32_t Seconds);
RV_API int32_t RV_CALL rvSetHostHandShake(int32_t Interval, int32_t TimeOut);
RV_API int32_t RV_CALL rvSetPriceHandShake(int32_t Interval, int32_t TimeOut);
RV_API int32_t RV_CALL rvSetOrderCancelFailureDelay(int32_t Seconds);
RV_API int32_t RV_CALL rvSetOrderSentFailureDelay(int32_t Seconds);
RV_API int32_t RV_CALL rvSetOrderQueuedFailureDelay(int32_t Seconds);
RV_API int32_t RV_CALL rvSetMemoryWarning(int32_t Percent);
RV_API int32_t RV_CALL rvSetInternetUser(char Flag);
RV_API int32_t RV_CALL rvNotifyAllMessages(char Flag);
RV_API int32_t RV_CALL rvOMIEnabled(char Flag);
RV_API int32_t RV_CALL rvSetSSL(char Flag);
RV_API int32_t RV_CALL rvSetQuellor(char Flag);
RV_API int32_t RV_CALL rvSetSSLCertificateName(const char* Name); /* capacity 51 */
RV_API int32_t RV_CALL rvSetSSLClientAuthName(const char* Name);  /* capacity 51 */
RV_API int32_t RV_CALL rvSetMDSToken(const char* Token);
/* RV_SUCCESS on a Quellor host, RV_ERR_NOT_ENABLED on a classic one. */
RV_API int32_t RV_CALL rvQuellorEnabled(void);
/* 'Y' or 'N'; 'N' before rvInitialise. */
RV_API char RV_CALL rvZephyrnelEnabled(void);

#ifdef __cplusplus
}
#endif

#endif /* RUVOAPI_H */
