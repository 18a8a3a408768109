/* A stand-in for the outside TLS library, for the tests of the layers: the eight entry
 * points with what the tests script instead of a network. Connects take the outcomes
 * queued by Fake_ScriptConnect in turn; reads take the results queued by
 * Fake_QueueRead in turn, and wait for one at most 500 ms as the real library does
 * (then -1 with ETIMEDOUT); writes are recorded. The password encryption mixes the key
 * and the password into hexadecimal text by a rule the tests know. */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define TESSERLINK_BUILDING
#include "tesserlink/tesserlink.h"

#define FAKE_EXPORT __attribute__((visibility("default")))

enum { kMaxScript = 64, kMaxHandles = 4096, kMaxRead = 4096, kWrittenCapacity = 1 << 20, kTextCapacity = 512 };

struct ScriptedConnect {
    int succeed;
    char error[kTextCapacity];
};

struct ScriptedRead {
    int32_t result; /* > 0: the bytes in data; 0: closed by the server; -1: errno `error` */
    int error;
    int32_t length;
    int32_t offset;
    char data[kMaxRead];
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static struct ScriptedConnect connects[kMaxScript];
static int connectCount, connectNext;
static struct ScriptedRead reads[kMaxScript];
static int readCount, readNext;
static int32_t lastHandle;
static unsigned char openHandles[kMaxHandles];
static char written[kWrittenCapacity];
static int32_t writtenLength;
static int32_t writeError; /* set: every write fails with this errno */
static int32_t keepAlive = -1;
static char clientName[kTextCapacity];
static char lastConnect[4 * kTextCapacity];
static int32_t calls[8];
static __thread char lastError[kTextCapacity];

enum { cKeepAlive, cClientName, cConnect, cClose, cLastError, cRead, cWrite, cEncrypt };

static void SetError(const char* text) { snprintf(lastError, sizeof lastError, "%s", text); }

static int IsOpen(int32_t handle) { return handle > 0 && handle < kMaxHandles && openHandles[handle]; }

static int32_t Unknown(int32_t handle) {
    snprintf(lastError, sizeof lastError, "Unknown or closed connection handle %d", (int)handle);
    errno = EBADF;
    return -1;
}

/* ---- Controls ------------------------------------------------------------------ */

FAKE_EXPORT void Fake_Reset(void) {
    pthread_mutex_lock(&lock);
    connectCount = connectNext = readCount = readNext = 0;
    memset(openHandles, 0, sizeof openHandles);
    writtenLength = 0;
    writeError = 0;
    keepAlive = -1;
    clientName[0] = '\0';
    lastConnect[0] = '\0';
    memset(calls, 0, sizeof calls);
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

/* The outcome of the next SSL_Connect not yet scripted: a new handle, or 0 with the text. */
FAKE_EXPORT int32_t Fake_ScriptConnect(int32_t succeed, const char* error) {
    int32_t ok = -1;
    pthread_mutex_lock(&lock);
    if (connectCount < kMaxScript) {
        connects[connectCount].succeed = succeed != 0;
        snprintf(connects[connectCount].error, kTextCapacity, "%s", error != NULL ? error : "");
        ++connectCount;
        ok = 0;
    }
    pthread_mutex_unlock(&lock);
    return ok;
}

/* The result of the next SSL_Read not yet scripted: `length` bytes of data (result > 0,
 * handed out over as many reads as the reader's buffer needs), the server's close
 * (result 0) or a failure (result -1 with errno `error`). */
FAKE_EXPORT int32_t Fake_QueueRead(int32_t result, int32_t error, const char* data, int32_t length) {
    int32_t ok = -1;
    pthread_mutex_lock(&lock);
    if (readCount < kMaxScript && length >= 0 && length <= kMaxRead) {
        struct ScriptedRead* r = &reads[readCount++];
        r->result = result;
        r->error = error;
        r->length = result > 0 ? length : 0;
        r->offset = 0;
        if (result > 0 && length > 0) memcpy(r->data, data, (size_t)length);
        pthread_cond_broadcast(&changed);
        ok = 0;
    }
    pthread_mutex_unlock(&lock);
    return ok;
}

/* Scripted reads not yet taken. */
FAKE_EXPORT int32_t Fake_ReadsPending(void) {
    pthread_mutex_lock(&lock);
    const int32_t n = readCount - readNext;
    pthread_mutex_unlock(&lock);
    return n;
}

/* Non-zero: every write fails with this errno, as after a failure on the network. */
FAKE_EXPORT void Fake_FailWrites(int32_t error) {
    pthread_mutex_lock(&lock);
    writeError = error;
    pthread_mutex_unlock(&lock);
}

/* Every byte written so far, over all connections: copies what fits, answers the count. */
FAKE_EXPORT int32_t Fake_Written(char* out, int32_t capacity) {
    pthread_mutex_lock(&lock);
    const int32_t n = writtenLength;
    if (out != NULL && capacity > 0) memcpy(out, written, (size_t)(n < capacity ? n : capacity));
    pthread_mutex_unlock(&lock);
    return n;
}

/* How often an entry point was called, by its name; -1 for another name. */
FAKE_EXPORT int32_t Fake_Calls(const char* name) {
    static const char* const names[] = {"SSL_SetKeepAlive", "SSL_SetClientCertName", "SSL_Connect",
                                        "SSL_Close",        "SSL_GetLastError",      "SSL_Read",
                                        "SSL_Write",        "ENC_EncryptPassword"};
    int32_t n = -1;
    pthread_mutex_lock(&lock);
    for (int i = 0; i < 8; ++i) {
        if (strcmp(name, names[i]) == 0) n = calls[i];
    }
    pthread_mutex_unlock(&lock);
    return n;
}

/* The last SSL_Connect's arguments and the settings it found, as
 * "host|port|time-out|trust file|client certificate|keep-alive". */
FAKE_EXPORT int32_t Fake_LastConnect(char* out, int32_t capacity) {
    pthread_mutex_lock(&lock);
    snprintf(out, (size_t)capacity, "%s", lastConnect);
    pthread_mutex_unlock(&lock);
    return 0;
}

/* Handles open now. */
FAKE_EXPORT int32_t Fake_OpenHandles(void) {
    int32_t n = 0;
    pthread_mutex_lock(&lock);
    for (int i = 0; i < kMaxHandles; ++i) n += openHandles[i];
    pthread_mutex_unlock(&lock);
    return n;
}

/* ---- The entry points ------------------------------------------------------------ */

int32_t SSL_SetKeepAlive(int32_t on) {
    pthread_mutex_lock(&lock);
    ++calls[cKeepAlive];
    keepAlive = on != 0;
    pthread_mutex_unlock(&lock);
    lastError[0] = '\0';
    return 0;
}

int32_t SSL_SetClientCertName(const char* name) {
    pthread_mutex_lock(&lock);
    ++calls[cClientName];
    snprintf(clientName, sizeof clientName, "%s", name != NULL ? name : "");
    pthread_mutex_unlock(&lock);
    lastError[0] = '\0';
    return 0;
}

int32_t SSL_Connect(const char* host, int32_t port, int32_t timeoutSeconds, const char* trustFile) {
    int32_t handle = 0;
    char error[kTextCapacity] = "Host Unreachable: no connection scripted";
    lastError[0] = '\0';
    pthread_mutex_lock(&lock);
    ++calls[cConnect];
    snprintf(lastConnect, sizeof lastConnect, "%s|%d|%d|%s|%s|%d", host != NULL ? host : "", (int)port,
             (int)timeoutSeconds, trustFile != NULL ? trustFile : "", clientName, (int)keepAlive);
    if (connectNext < connectCount) {
        const struct ScriptedConnect* c = &connects[connectNext++];
        if (c->succeed && lastHandle + 1 < kMaxHandles) {
            handle = ++lastHandle;
            openHandles[handle] = 1;
        } else {
            snprintf(error, sizeof error, "%s", c->error);
        }
    }
    pthread_mutex_unlock(&lock);
    if (handle == 0) SetError(error);
    return handle;
}

int32_t SSL_Close(int32_t handle) {
    int32_t result = 0;
    lastError[0] = '\0';
    pthread_mutex_lock(&lock);
    ++calls[cClose];
    if (IsOpen(handle)) {
        openHandles[handle] = 0;
        pthread_cond_broadcast(&changed);
    } else {
        result = -2;
    }
    pthread_mutex_unlock(&lock);
    return result == 0 ? 0 : Unknown(handle);
}

const char* SSL_GetLastError(void) {
    pthread_mutex_lock(&lock);
    ++calls[cLastError];
    pthread_mutex_unlock(&lock);
    return lastError;
}

int32_t SSL_Read(int32_t handle, void* buffer, int32_t length) {
    struct timespec until;
    int32_t result = -1;
    int error = ETIMEDOUT;
    lastError[0] = '\0';
    if (buffer == NULL || length <= 0) {
        errno = EINVAL;
        return -1;
    }
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 500L * 1000 * 1000;
    if (until.tv_nsec >= 1000L * 1000 * 1000) {
        until.tv_nsec -= 1000L * 1000 * 1000;
        ++until.tv_sec;
    }
    pthread_mutex_lock(&lock);
    ++calls[cRead];
    for (;;) {
        if (!IsOpen(handle)) {
            error = EBADF;
            break;
        }
        if (readNext < readCount) {
            struct ScriptedRead* r = &reads[readNext];
            result = r->result;
            error = r->error;
            if (result > 0) {
                const int32_t left = r->length - r->offset;
                const int32_t n = left < length ? left : length;
                memcpy(buffer, r->data + r->offset, (size_t)n);
                r->offset += n;
                result = n;
                if (r->offset == r->length) ++readNext;
            } else {
                ++readNext;
            }
            pthread_cond_broadcast(&changed);
            break;
        }
        if (pthread_cond_timedwait(&changed, &lock, &until) == ETIMEDOUT) break;
    }
    pthread_mutex_unlock(&lock);
    if (result >= 0) return result;
    if (error == EBADF) return Unknown(handle);
    if (error == ETIMEDOUT) {
        SetError("No data within 500 ms");
    } else {
        snprintf(lastError, sizeof lastError, "Socket Error: %s", strerror(error));
    }
    errno = error;
    return -1;
}

int32_t SSL_Write(int32_t handle, const void* buffer, int32_t length) {
    int32_t result = length;
    int error = 0;
    lastError[0] = '\0';
    if (length < 0 || (buffer == NULL && length > 0)) {
        errno = EINVAL;
        return -1;
    }
    pthread_mutex_lock(&lock);
    ++calls[cWrite];
    if (!IsOpen(handle)) {
        error = EBADF;
    } else if (writeError != 0) {
        error = writeError;
    } else if (length > 0) {
        const int32_t room = kWrittenCapacity - writtenLength;
        const int32_t n = length < room ? length : room;
        memcpy(written + writtenLength, buffer, (size_t)n);
        writtenLength += n;
    }
    pthread_mutex_unlock(&lock);
    if (error == EBADF) return Unknown(handle);
    if (error != 0) {
        snprintf(lastError, sizeof lastError, "Socket Error: %s", strerror(error));
        errno = error;
        result = -1;
    }
    return result;
}

int32_t ENC_EncryptPassword(const char* key, const char* password, int32_t length, char* output,
                            int32_t capacity) {
    static const char digits[] = "0123456789ABCDEF";
    size_t keyLength = strlen(key);
    int32_t i, n = 0;
    pthread_mutex_lock(&lock);
    ++calls[cEncrypt];
    pthread_mutex_unlock(&lock);
    for (i = 0; i < length && n + 2 < capacity; ++i) {
        unsigned char c = (unsigned char)password[i] ^ (unsigned char)(keyLength ? key[i % keyLength] : 0);
        output[n++] = digits[c >> 4];
        output[n++] = digits[c & 15];
    }
    output[n] = '\0';
    return 0;
}
