// TLS 1.3 client handshake.
#include "netlib/WexoSSLInternal.h"

std::int32_t Ssl13Extensions(WexoSSLRef*, std::uint8_t*, std::int32_t)
{
    return -1;
}
std::int32_t Ssl13AppendPsk(WexoSSLRef*, std::uint8_t*, std::int32_t, std::int32_t)
{
    return -1;
}
std::int32_t Ssl13HandleServerHello(WexoSSLRef* ssl, const std::uint8_t*, std::int32_t, bool)
{
    return SslFail(ssl, kSslHandshakeFailed, kAlertInternalError);
}
std::int32_t Ssl13HandleMessage(WexoSSLRef* ssl, std::int32_t, const std::uint8_t*, std::int32_t, const std::uint8_t*)
{
    return SslFail(ssl, kSslHandshakeFailed, kAlertInternalError);
}
std::int32_t Ssl13BuildMessage(WexoSSLRef* ssl)
{
    return SslFail(ssl, kSslHandshakeFailed, kAlertInternalError);
}
void Ssl13HandleTicket(WexoSSLRef*, const std::uint8_t*, std::int32_t)
{
}
