#pragma once
// The library's connection under the HTTP client: one TCP connection, plain or protected by TLS
// (1.0 to 1.3), driven by polling: look-up, connect, the handshake with its certificate checks,
// then send and receive. A secure request never falls back to plain.

#include <cstdint>

struct WexoSSLRef;

// The global state of the secure side (session cache, CA list): 0, or -1 when it is already
// started or could not be made.
std::int32_t WexoSSLStartup();
void WexoSSLShutdown();

WexoSSLRef* WexoSSLCreate();
void WexoSSLDestroy(WexoSSLRef* ssl);
// `host` is "name" or "name:port" (the port there wins over `port`); a dotted IPv4 name or a
// non-zero `address` (host order) skips the look-up. 0, -8 no memory, -9 no socket, -11 (secure
// only) no service name set at the CA-certificate client.
std::int32_t WexoSSLConnect(WexoSSLRef* ssl, std::int32_t secure, const char* host, std::uint32_t address,
                            std::int32_t port);
std::int32_t WexoSSLDisconnect(WexoSSLRef* ssl);
std::int32_t WexoSSLUpdate(WexoSSLRef* ssl);
// Bytes accepted, 0 when nothing could go now, -1 when not connected or failed. A negative
// length sends the text's length.
std::int32_t WexoSSLSend(WexoSSLRef* ssl, const void* data, std::int32_t length);
// Bytes copied (followed by a zero byte when there is room), 0 when none, -1 when failed or
// closed.
std::int32_t WexoSSLRecv(WexoSSLRef* ssl, void* buffer, std::int32_t size);
std::int32_t WexoSSLControl(WexoSSLRef* ssl, std::int32_t selector, std::int32_t value, std::int32_t value2,
                            void* pointer);
// Adds the CA certificates of a PEM (or bare Base64) text to the trusted list, each only when a
// listed CA vouches for it: the number added, -1 (the first one unreadable or untrusted), -111
// (a certificate over 4,096 bytes), -112 or -113 (no memory).
std::int32_t WexoSSLSetCACert(const char* text, std::int32_t length);
std::int32_t WexoSSLStat(WexoSSLRef* ssl, std::int32_t selector, void* buffer, std::int32_t size);

// States: 0 idle, 1 resolving, 2 connecting, 3 waiting for TCP, 4 waiting for an issuer from the
// CA-certificate client, 20-34 the handshake, 35 secure, 36 plain connection. Failures, with their
// "fail" code: 4097 look-up (-1), 4098 TCP (-10), 4099 SSL 2 reply (-11), 4100 not TLS (-12),
// 4101/4102 version too low/high (-13/-14), 4103 no common suite (-15), 4104 empty chain (-23),
// 4105 unreadable certificate (-20), 4106 host mismatch (-21), 4107 untrusted (-22), 4108 expired
// (-24), 4109 handshake failed (-30), 4110 after the connection was up (-31), 4111 issuer fetch
// failed (-25).
