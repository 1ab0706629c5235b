#pragma once
// The socket layer: the networking library's only contact with the system's sockets. Every socket
// is non-blocking; datagrams are received in the background by the thread "SocketRecv" into a
// bounded packet queue per socket. Addresses cross this interface in IPv4 form (16 bytes: family
// 2, port and address in network order, the arrival tick of a received datagram in bytes 8-11);
// IPv6 peers get virtual 32-bit addresses (see SocketAddress.h).

#include <cstdint>

struct SocketRef;

// Results of the operations besides counts.
constexpr std::int32_t kSocketWouldBlock = 0;
constexpr std::int32_t kSocketClosed = -1; // by the peer, or a failure the layer found itself
constexpr std::int32_t kSocketNotConnected = -2;
constexpr std::int32_t kSocketUnreachable = -5;
constexpr std::int32_t kSocketRefused = -6;
constexpr std::int32_t kSocketOtherError = -7;
constexpr std::int32_t kSocketInvalid = -11;
constexpr std::int32_t kSocketReset = -13;

constexpr std::int32_t kSocketMaxPacket = 1264;

// 0; -1 already started; -2 no memory; -3 WinSock did not start; -4 no host-name cache; -5 no
// receive event; -6 the receive thread did not start.
std::int32_t SocketCreate(std::int32_t threadPriority, std::int32_t reserved, std::int32_t affinityMask);
// 0, or -1 when not started. `keepWinsock` 0 also cleans WinSock up.
std::int32_t SocketDestroy(std::uint32_t keepWinsock);

// `family` is ignored: sockets take the layer's family ("afam": 23 by default, dual stack).
// `type` 1 stream, 2 datagram, 3 raw.
SocketRef* SocketOpen(std::int32_t family, std::int32_t type, std::int32_t protocol);
// 0, or -1 when the socket is not open. The record is freed later by the idle pass: the caller
// must not use it after this call.
std::int32_t SocketClose(SocketRef* socket);
std::int32_t SocketShutdown(SocketRef* socket, std::int32_t how);
std::int32_t SocketBind(SocketRef* socket, const void* address, std::int32_t length);
// 0 also while the connection is still being made ("stat" tells when it is up).
std::int32_t SocketConnect(SocketRef* socket, const void* address, std::int32_t length);
std::int32_t SocketSend(SocketRef* socket, const void* data, std::int32_t length, std::int32_t flags, const void* to,
                        std::int32_t toLength);
std::int32_t SocketReceive(SocketRef* socket, void* buffer, std::int32_t length, std::int32_t flags, void* from,
                           std::int32_t* fromLength);

// A layer above has work of its own waiting for the socket's owner, such as the next slice of a
// key computation: "poll" over the socket then returns without waiting, so that the owner's next
// update comes at once. Set and cleared by that layer after each update.
void SocketSetWorkPending(SocketRef* socket, bool pending);

// Four-character selectors, on a socket or (null) on the layer.
std::int32_t SocketControl(SocketRef* socket, std::int32_t selector, std::int32_t value, void* pointer1, void* pointer2);
// Zero-fills `buffer` first, except for "ladr".
std::int32_t SocketStatus(SocketRef* socket, std::int32_t selector, std::int32_t value, void* buffer,
                          std::int32_t bufferLength);

// A send handler sees every send of a socket whose handlers are on ("scbk"); a positive result
// claims the send (the data counts as sent and the system socket is not used).
using SocketSendHandler = std::int32_t (*)(SocketRef* socket, std::int32_t type, const void* data, std::int32_t length,
                                           const void* to, void* user);
