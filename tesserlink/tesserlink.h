/* libTesserlink.so: TLS client connections over OpenSSL 3, and the password encryption
 * of the Quellor logon. libRUVOAPI.so loads it at run time from its own folder and finds
 * these eight entry points by name; the typedefs are their types for such a caller.
 *
 * Texts are zero-terminated 8-bit strings; file names must be absolute paths. Every
 * entry point may be called from any thread.
 *
 * Connections. A connection is named by a handle: a positive 32-bit number, never
 * given twice in the life of the process. The server's certificate chain and its name
 * are always checked (a DNS name, also sent as SNI, or an IP address literal), and no
 * protocol below TLS 1.2 is accepted; there is no switch to turn this off: a host with
 * a self-signed certificate is trusted by naming that certificate as the trust file.
 * One thread may read while others write: a reader waiting for data never holds up a
 * writer, and writes are whole, one after the other. SSL_Close may be called while
 * other threads read or write on the handle: they return -1, and the connection's
 * resources go once the last of them has left. An unknown or closed handle gives -1.
 *
 * Error texts. After a call of the SSL_ entry points that fails, SSL_GetLastError
 * gives its reason, for the calling thread only; each such call first clears the
 * thread's text. A connection not made because the host refused it, could not be
 * reached or resolved, or did not answer in time has a text that contains
 * "Host Unreachable"; a server that closes or resets the connection before the
 * handshake is done gives the text "Socket Error: Server has disconnected". Any other
 * text (a certificate that fails the checks, a protocol failure, a file that cannot
 * be used) means that the server or the settings are at fault and that trying again
 * will not help.
 *
 * Password encryption. ENC_EncryptPassword writes
 *     base64url without padding ( 0x01 | nonce | ciphertext | tag )
 * where the nonce is 12 random bytes, the ciphertext is the password encrypted with
 * AES-256-GCM under that nonce, without additional data, and the tag is GCM's 16-byte
 * tag. The AES key is HKDF-SHA256 (RFC 5869) of the key text's bytes, without salt,
 * with the info "ENC_EncryptPassword v1", 32 bytes long. A host that knows the key text
 * decrypts the password from this alone. A password of n bytes gives a text of
 * ceil(4 (n + 29) / 3) characters: 255 for the longest password taken, 162 bytes. */
#ifndef TESSERLINK_H
#define TESSERLINK_H

#include <stdint.h>

#if defined(TESSERLINK_BUILDING)
#define TESSERLINK_EXPORT __attribute__((visibility("default")))
#else
#define TESSERLINK_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Longest password ENC_EncryptPassword takes, in bytes. */
#define TESSERLINK_MAX_PASSWORD 162

/* Non-zero: connections made from now on have SO_KEEPALIVE set; 0: they have not (the
 * default). Answers 0. */
TESSERLINK_EXPORT int32_t SSL_SetKeepAlive(int32_t on);

/* The client certificate that connections made from now on present when the server
 * asks for one: a PEM file with the certificate, the chain above it and the private
 * key (not encrypted). Null or empty: none. A file that cannot be used makes the
 * connection fail. Answers 0. */
TESSERLINK_EXPORT int32_t SSL_SetClientCertName(const char* name);

/* Connects to host:port and completes the TLS handshake within timeoutSeconds (1 to
 * 3600), which also bounds each later write. trustFile: a PEM file of the
 * only certificate authorities trusted for this connection; null or empty: the
 * system's store. Answers the connection's handle, or 0 with the reason in
 * SSL_GetLastError. */
TESSERLINK_EXPORT int32_t SSL_Connect(const char* host, int32_t port, int32_t timeoutSeconds,
                                      const char* trustFile);

/* Ends the connection: sends TLS's closing alert when it can and closes the socket.
 * Answers 0, or -1 for a handle that is unknown or closed already. */
TESSERLINK_EXPORT int32_t SSL_Close(int32_t handle);

/* The calling thread's error text of its last call of the SSL_ entry points; empty
 * when that call succeeded. Valid until the thread's next such call. */
TESSERLINK_EXPORT const char* SSL_GetLastError(void);

/* Reads up to `length` bytes, waiting at most 500 ms for them. Answers the number read
 * (1 to length), 0 when the server has closed the connection, or -1 with errno set:
 * ETIMEDOUT when nothing came in time (the connection stays usable), EBADF for a
 * handle that is unknown or closed, EINVAL for bad arguments, another value for a
 * connection that failed (reason in SSL_GetLastError). */
TESSERLINK_EXPORT int32_t SSL_Read(int32_t handle, void* buffer, int32_t length);

/* Writes all `length` bytes. Answers `length`, or -1 with errno set and the reason in
 * SSL_GetLastError: EBADF for a handle that is unknown or closed, EINVAL for bad
 * arguments, ETIMEDOUT when the write was not done within the connection's time-out,
 * another value for a connection that failed. After a write that failed on the
 * network the connection takes no more writes. A length of 0 answers 0. */
TESSERLINK_EXPORT int32_t SSL_Write(int32_t handle, const void* buffer, int32_t length);

/* Encrypts the first `length` bytes of `password` under `key` as the header's
 * introduction says and writes the text, zero-terminated, into `output`, which holds
 * `capacity` bytes. Answers 0; or -1, with an empty text when capacity allows one, for
 * an empty key, a negative length, a password longer than TESSERLINK_MAX_PASSWORD or
 * with a zero byte within its length, a capacity too small for the text and its
 * terminator, or a failure of the random source. Never writes past `capacity`. */
TESSERLINK_EXPORT int32_t ENC_EncryptPassword(const char* key, const char* password, int32_t length,
                                              char* output, int32_t capacity);

typedef int32_t (*TL_SetKeepAliveProc)(int32_t on);
typedef int32_t (*TL_SetClientCertNameProc)(const char* name);
typedef int32_t (*TL_ConnectProc)(const char* host, int32_t port, int32_t timeoutSeconds, const char* trustFile);
typedef int32_t (*TL_CloseProc)(int32_t handle);
typedef const char* (*TL_GetLastErrorProc)(void);
typedef int32_t (*TL_ReadProc)(int32_t handle, void* buffer, int32_t length);
typedef int32_t (*TL_WriteProc)(int32_t handle, const void* buffer, int32_t length);
typedef int32_t (*TL_EncryptPasswordProc)(const char* key, const char* password, int32_t length, char* output,
                                          int32_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* TESSERLINK_H */
