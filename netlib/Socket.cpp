#include "netlib/Socket.h"

#include "netlib/SocketLayer.h"
#include "netlib/WexoLib.h"
#include "netlib/WexoLibThread.h"
#include "netlib/WexonetMem.h"

#include "oslayer/Sync.h"

#include <cstring>
#include <new>

namespace {

constexpr std::int32_t sel(const char (&text)[5])
{
    return WexoLibTag(text[0], text[1], text[2], text[3]);
}

SocketLayerState* gLayer = nullptr;

// The library's global critical section for the scope.
struct GlobalLock : WexoCritGuard {
    GlobalLock()
        : WexoCritGuard(nullptr)
    {
    }
};

std::int32_t nowTick()
{
    return static_cast<std::int32_t>(WexoLibTick());
}

std::int32_t mapError(int error)
{
    switch (error) {
    case oslayer::WSAEWOULDBLOCK:
    case oslayer::WSA_IO_PENDING:
        return kSocketWouldBlock;
    case oslayer::WSAENOTCONN:
        return kSocketNotConnected;
    case oslayer::WSAENETUNREACH:
    case oslayer::WSAEHOSTUNREACH:
        return kSocketUnreachable;
    case oslayer::WSAECONNREFUSED:
        return kSocketRefused;
    case oslayer::WSAEINVAL:
        return kSocketInvalid;
    case oslayer::WSAECONNRESET:
        return kSocketReset;
    default:
        return kSocketOtherError;
    }
}

// The result of a WinSock call: the count, or the mapped last error.
std::int32_t mapResult(int result)
{
    return result >= 0 ? result : mapError(oslayer::WSAGetLastError());
}

// Packet queue.

PacketQueue* queueCreate(SocketLayerState* layer, std::int32_t capacity)
{
    capacity = capacity < 1 ? 1 : capacity > 1024 ? 1024 : capacity;
    const std::int32_t size
        = static_cast<std::int32_t>(sizeof(PacketQueue) + sizeof(PacketSlot) * static_cast<size_t>(capacity - 1));
    auto* queue = static_cast<PacketQueue*>(SocketAlloc(layer, size));
    if (!queue)
        return nullptr;
    std::memset(queue, 0, static_cast<size_t>(size));
    queue->groupId = layer->groupId;
    queue->groupUser = layer->groupUser;
    queue->capacity = static_cast<std::int16_t>(capacity);
    return queue;
}

std::int32_t queueAdd(PacketQueue* queue, const void* data, std::int32_t length, const unsigned char* source)
{
    if (length > kSocketMaxPacket || length < 0)
        return -1;
    if (queue->count >= queue->capacity) {
        queue->head = static_cast<std::int16_t>((queue->head + 1) % queue->capacity);
        ++queue->dropped;
    } else {
        ++queue->count;
        if (queue->count > queue->highWater)
            queue->highWater = queue->count;
    }
    PacketSlot& slot = queue->slots[queue->tail];
    slot.length = length;
    if (source)
        std::memcpy(slot.source, source, sizeof slot.source);
    else
        std::memset(slot.source, 0, sizeof slot.source);
    slot.arrival = nowTick();
    if (length > 0)
        std::memcpy(slot.data, data, static_cast<size_t>(length));
    queue->tail = static_cast<std::int16_t>((queue->tail + 1) % queue->capacity);
    return 0;
}

void queueAdvance(PacketQueue* queue)
{
    queue->head = static_cast<std::int16_t>((queue->head + 1) % queue->capacity);
    --queue->count;
}

// The head packet: -2 when none can be taken now; 0 when it was lost to the simulated loss; else
// its full length (the copy is cut to `size`).
std::int32_t queueTakePacket(PacketQueue* queue, void* buffer, std::int32_t size, unsigned char* source)
{
    if (queue->count == 0)
        return -2;
    PacketSlot& slot = queue->slots[queue->head];
    if (slot.length < 0)
        return -2;
    if (queue->latency > 0) {
        const std::int32_t now = nowTick();
        if (now - slot.arrival < queue->latency + queue->jitter)
            return -2;
        SocketStampArrival(slot.source, static_cast<std::uint32_t>(now));
        queue->jitter = static_cast<std::int32_t>(WexoLibRandom(static_cast<std::uint32_t>(2 * queue->deviation)))
            - queue->deviation;
    }
    const std::int32_t length = slot.length;
    if (buffer && size > 0)
        std::memcpy(buffer, slot.data, static_cast<size_t>(length < size ? length : size));
    if (source)
        std::memcpy(source, slot.source, sizeof slot.source);
    queueAdvance(queue);
    if (queue->loss > 0 && static_cast<std::int32_t>(WexoLibRandom(6553600)) < queue->loss)
        return 0;
    return length;
}

std::int32_t queueTakeBytes(PacketQueue* queue, unsigned char* buffer, std::int32_t size)
{
    std::int32_t taken = 0;
    while (taken < size && queue->count > 0) {
        PacketSlot& slot = queue->slots[queue->head];
        if (slot.length < 0)
            break;
        const std::int32_t n = slot.length < size - taken ? slot.length : size - taken;
        std::memcpy(buffer + taken, slot.data, static_cast<size_t>(n));
        taken += n;
        if (n < slot.length) {
            std::memmove(slot.data, slot.data + n, static_cast<size_t>(slot.length - n));
            slot.length -= n;
        } else {
            queueAdvance(queue);
        }
    }
    return taken;
}

void queueResize(SocketLayerState* layer, SocketRef* socket, std::int32_t capacity)
{
    capacity = capacity < 1 ? 1 : capacity > 1024 ? 1024 : capacity;
    PacketQueue* old = socket->queue;
    if (old && old->capacity == capacity)
        return;
    PacketQueue* fresh = queueCreate(layer, capacity);
    if (!fresh)
        return;
    if (old) {
        fresh->latency = old->latency;
        fresh->deviation = old->deviation;
        fresh->loss = old->loss;
        while (old->count > 0) {
            PacketSlot& slot = old->slots[old->head];
            queueAdd(fresh, slot.data, slot.length, slot.source);
            queueAdvance(old);
        }
        SocketFree(layer, old);
    }
    socket->queue = fresh;
}

void applyDeferredSize(SocketLayerState* layer, SocketRef* socket)
{
    if (socket->deferredQueueSize >= 0 && !socket->receivePending) {
        queueResize(layer, socket, socket->deferredQueueSize);
        socket->deferredQueueSize = -1;
    }
}

// Rate windows.

void rateUpdate(RateWindow* window, std::int32_t count)
{
    std::int32_t now = nowTick();
    if (now == 0)
        now = 1;
    if (window->lastUpdate == 0) {
        window->lastUpdate = now - 2;
        window->bucketStart = now - 100;
        window->rate = window->limit;
        window->conservative = window->limit;
    }
    if (count < 0)
        return;
    window->bytes[window->current] += count;
    if (now - window->lastUpdate > 1)
        ++window->updates[window->current];
    window->lastUpdate = now;
    if (window->starts[window->current] == 0)
        window->starts[window->current] = now;

    std::int32_t oldest = 0;
    std::uint64_t bytes = 0;
    std::uint32_t updates = 0;
    for (int i = 1; i <= 16; ++i) {
        const int index = (window->current + i) % 16;
        if (oldest == 0 && window->starts[index] != 0)
            oldest = window->starts[index];
        bytes += static_cast<std::uint32_t>(window->bytes[index]);
        updates += window->updates[index];
    }
    const std::int32_t elapsed = now - oldest;
    if (oldest != 0 && elapsed > 0) {
        const std::uint64_t span = static_cast<std::uint32_t>(elapsed);
        const std::uint64_t meanInterval = updates ? span / updates : 0;
        // 64-bit products: a 32-bit bytes × 1000 overflows past about 4 MB in the window.
        window->rate = static_cast<std::int32_t>(bytes * 1000 / span);
        window->conservative = static_cast<std::int32_t>(bytes * 1000 / (span + 2 * meanInterval));
    }
    if (now - window->bucketStart >= 100) {
        window->current = static_cast<std::uint8_t>((window->current + 1) % 16);
        window->bytes[window->current] = 0;
        window->starts[window->current] = 0;
        window->updates[window->current] = 0;
        window->bucketStart = now;
    }
}

std::int32_t rateLimit(SocketRef* socket, RateWindow* window, std::int32_t length)
{
    if (socket->type != oslayer::WSA_SOCK_STREAM || window->limit == 0)
        return length;
    if (window->limit < 1460)
        window->limit = 1460;
    const std::int32_t room = window->limit - window->conservative;
    if (room > 0) {
        std::int32_t allowed = length;
        if (room < length)
            allowed = room / 1460 * 1460;
        if (allowed != 0)
            return allowed;
    }
    rateUpdate(window, 0);
    return 0;
}

// The open list.

void freeClosedRecords(SocketLayerState* layer)
{
    while (SocketRef* socket = layer->closed) {
        layer->closed = socket->closedNext;
        WexoCritKill(&socket->receiveLock);
        SocketFree(layer, socket);
    }
}

void idlePass(void*)
{
    GlobalLock lock;
    if (!gLayer)
        return;
    freeClosedRecords(gLayer);
    SocketLookupsReap(gLayer);
}

// The receive thread.

// A receive posted earlier: take the datagram (or stream bytes) that is there now. false while
// nothing has arrived yet.
bool completeReceive(SocketLayerState* layer, SocketRef* socket)
{
    unsigned char data[kSocketMaxPacket];
    unsigned char source[28] = {};
    std::int32_t sourceLength = sizeof source;
    int n = 0;
    if (socket->type == oslayer::WSA_SOCK_STREAM)
        n = oslayer::recv(socket->handle, data, sizeof data);
    else
        n = oslayer::recvfrom(socket->handle, data, sizeof data, source, &sourceLength);
    if (n < 0 && oslayer::WSAGetLastError() == oslayer::WSAEWOULDBLOCK)
        return false;
    socket->receivePending = 0;
    // A failed receive gives the slot back; an oversized datagram is dropped, as Windows drops it.
    if (n >= 0) {
        if (socket->type == oslayer::WSA_SOCK_STREAM) {
            if (n == 0)
                socket->streamEnded = 1;
            else
                queueAdd(socket->queue, data, n, nullptr);
        } else {
            if (sourceLength > 16)
                SocketTranslateIn(layer, source, &sourceLength);
            SocketStampArrival(source, static_cast<std::uint32_t>(nowTick()));
            queueAdd(socket->queue, data, n, source);
        }
    }
    applyDeferredSize(layer, socket);
    return true;
}

void receiveThread(void*)
{
    SocketLayerState* layer = gLayer;
    constexpr int kMaxWait = 63;
    oslayer::SOCKET handles[kMaxWait];
    bool ready[kMaxWait];
    while (layer->receiveThreadState.load() == 1) {
        int count = 0;
        WexoCritEnter(nullptr);
        for (SocketRef* s = layer->open; s && count < kMaxWait; s = s->next) {
            WexoCritGuard guard(&s->receiveLock);
            if (s->isVirtual || s->handle < 0 || !s->asyncReceive || !s->bound)
                continue;
            while (s->receivePending && completeReceive(layer, s)) {
                if (s->queue->count < s->queue->capacity && !s->streamEnded)
                    s->receivePending = 1;
            }
            if (!s->receivePending && !s->streamEnded && s->queue->count < s->queue->capacity)
                s->receivePending = 1;
            if (s->receivePending)
                handles[count++] = s->handle;
        }
        WexoCritEnter(&layer->receiveEventLock);
        WexoCritLeave(nullptr);
        if (oslayer::WaitForEventOrSockets(*layer->receiveEvent, handles, count, ready) == 0)
            layer->receiveEvent->reset();
        WexoCritLeave(&layer->receiveEventLock);
    }
    layer->receiveThreadState.store(0);
}

void signalReceiveEvent(SocketLayerState* layer)
{
    if (layer->receiveEvent)
        layer->receiveEvent->set();
}

// Posting a receive is only a mark here; doing it before the call returns means a datagram that
// arrives after a bind is always queued, never raced by a direct read.
void postReceive(SocketLayerState* layer, SocketRef* socket)
{
    {
        WexoCritGuard guard(&socket->receiveLock);
        if (socket->asyncReceive && socket->bound && socket->handle >= 0 && !socket->isVirtual && !socket->streamEnded && socket->queue
            && socket->queue->count < socket->queue->capacity)
            socket->receivePending = 1;
    }
    signalReceiveEvent(layer);
}

// Bound or connected: from now on a receive can be outstanding on the socket.
void markBound(SocketLayerState* layer, SocketRef* socket)
{
    {
        WexoCritGuard guard(&socket->receiveLock);
        socket->bound = 1;
    }
    postReceive(layer, socket);
}

std::int32_t storeResult(SocketRef* socket, std::int32_t result)
{
    socket->lastResult = result;
    return result;
}

void tearDown(SocketLayerState* layer)
{
    if (layer->cache)
        SocketHostnameCacheFree(layer);
    delete layer->receiveEvent;
    layer->receiveEvent = nullptr;
    WexoCritKill(&layer->receiveEventLock);
    WexoLibIdleDel(idlePass, nullptr);
    WexoLibIdleSync();
    WexoLibDestroy();
    {
        GlobalLock lock;
        gLayer = nullptr;
    }
    const std::int32_t groupId = layer->groupId;
    void* groupUser = layer->groupUser;
    layer->~SocketLayerState();
    WexonetMemFree(layer, kSocketTag, groupId, groupUser);
}

std::int32_t streamState(SocketRef* socket)
{
    if (socket->openState == 0) {
        const int progress = oslayer::ConnectProgress(socket->handle);
        if (progress != 0)
            socket->openState = static_cast<std::int8_t>(progress);
    }
    if (socket->openState == 1) {
        const int readable = oslayer::ReadableNow(socket->handle);
        if (readable < 0) {
            socket->openState = -1;
        } else if (readable > 0) {
            unsigned long pending = 0;
            if (oslayer::ioctlsocket(socket->handle, oslayer::WSA_FIONREAD, &pending) != 0 || pending == 0) {
                // Queued bytes of an asynchronous stream are still to be read.
                bool queued = false;
                {
                    WexoCritGuard guard(&socket->receiveLock);
                    queued = socket->asyncReceive && socket->queue && socket->queue->count > 0;
                }
                if (!queued) {
                    socket->openState = -1;
                    socket->lastResult = -1;
                }
            }
        }
    }
    return socket->openState;
}

std::int32_t setOption(SocketRef* socket, int level, int name, std::int32_t value)
{
    return storeResult(socket, mapResult(oslayer::setsockopt(socket->handle, level, name, &value, sizeof value)));
}

std::int32_t copyPointer(void* buffer, std::int32_t bufferLength, const void* pointer)
{
    if (bufferLength != static_cast<std::int32_t>(sizeof(void*)) || !buffer)
        return -1;
    std::memcpy(buffer, &pointer, sizeof pointer);
    return 0;
}

std::int32_t socketLocalBind(SocketLayerState* layer, SocketRef* socket, void* buffer, std::int32_t bufferLength)
{
    unsigned char address[16] = {};
    const std::uint16_t family = kWexoFamilyIpv4;
    std::memcpy(address, &family, 2);
    if (socket->isVirtual) {
        address[2] = static_cast<unsigned char>(socket->virtualPort >> 8);
        address[3] = static_cast<unsigned char>(socket->virtualPort);
    } else {
        unsigned char os[28] = {};
        int length = sizeof os;
        if (oslayer::getsockname(socket->handle, os, &length) != 0)
            return storeResult(socket, mapResult(-1));
        std::memcpy(address + 2, os + 2, 2);
        const std::uint32_t form = SocketAddressForm(layer, os, length, false);
        address[4] = static_cast<unsigned char>(form >> 24);
        address[5] = static_cast<unsigned char>(form >> 16);
        address[6] = static_cast<unsigned char>(form >> 8);
        address[7] = static_cast<unsigned char>(form);
    }
    if (buffer && bufferLength > 0)
        std::memcpy(buffer, address, static_cast<size_t>(bufferLength < 16 ? bufferLength : 16));
    return 0;
}

std::int32_t controlLayer(SocketLayerState* layer, std::int32_t selector, std::int32_t value, void* pointer1,
                          void* pointer2)
{
    switch (selector) {
    case sel("+ip6"): {
        const std::uint32_t form = SocketAddressForm(layer, pointer1, value, true);
        return form ? static_cast<std::int32_t>(form) : -1;
    }
    case sel("-ip6"):
        return SocketMapRelease(layer, pointer1, value);
    case sel("~ip6"):
        return SocketMapReplace(layer, pointer1, pointer2, value);
    case sel("afam"):
        if (value != kWexoFamilyIpv4 && value != kWexoFamilyIpv6)
            return -1;
        layer->family = value;
        return 0;
    case sel("conn"):
    case sel("disc"):
        return 0;
    case sel("ladr"):
        layer->localAddress.store(static_cast<std::uint32_t>(value));
        return 0;
    case sel("maxp"):
        layer->maxPacket = value;
        return 0;
    case sel("poll"): {
        oslayer::SOCKET handles[64];
        int count = 0;
        bool workPending = false;
        auto addHandle = [&](const SocketRef* socket) {
            workPending = workPending || __atomic_load_n(&socket->workPending, __ATOMIC_RELAXED) != 0;
            for (int i = 0; i < count; ++i) {
                if (handles[i] == socket->handle)
                    return;
            }
            if (count < 64 && socket->handle >= 0)
                handles[count++] = socket->handle;
        };
        {
            GlobalLock lock;
            if (pointer1) {
                for (SocketRef** s = static_cast<SocketRef**>(pointer1); *s; ++s)
                    addHandle(*s);
            } else {
                for (SocketRef* s = layer->open; s; s = s->next)
                    addHandle(s);
            }
        }
        return oslayer::SelectReadable(handles, count, workPending ? 0 : value);
    }
    case sel("sdcb"): {
        auto function = reinterpret_cast<SocketSendHandler>(pointer1);
        GlobalLock lock;
        for (SendHandlerSlot& slot : layer->sendHandlers) {
            if (value != 0 && !slot.function) {
                slot = { function, pointer2 };
                return 0;
            }
            if (value == 0 && slot.function == function && slot.user == pointer2) {
                slot = {};
                return 0;
            }
        }
        return -1;
    }
    case sel("spam"):
        layer->verbosity = value;
        return 0;
    case sel("vadd"): {
        GlobalLock lock;
        for (std::uint16_t& port : layer->virtualPorts) {
            if (port == 0) {
                port = static_cast<std::uint16_t>(value);
                return 0;
            }
        }
        return -1;
    }
    case sel("vdel"): {
        GlobalLock lock;
        for (std::uint16_t& port : layer->virtualPorts) {
            if (port == static_cast<std::uint16_t>(value) && port != 0) {
                port = 0;
                return 0;
            }
        }
        return -1;
    }
    default:
        return -1;
    }
}

std::int32_t statusLayer(SocketLayerState* layer, std::int32_t selector, std::int32_t value, void* buffer,
                         std::int32_t bufferLength)
{
    switch (selector) {
    case sel("?ip6"): {
        unsigned char address[28];
        if (!SocketMapFind(layer, static_cast<std::uint32_t>(value), address))
            return 0;
        if (buffer && bufferLength == 28)
            std::memcpy(buffer, address, 28);
        return 1;
    }
    case sel("addr"):
        return static_cast<std::int32_t>(SocketLocalAddress());
    case sel("bind"):
    case sel("bndu"): {
        GlobalLock lock;
        for (SocketRef* s = layer->open; s; s = s->next) {
            if (selector == sel("bndu") && s->type != oslayer::WSA_SOCK_DGRAM)
                continue;
            unsigned char address[16];
            if (socketLocalBind(layer, s, address, 16) != 0)
                continue;
            const std::int32_t port = (address[2] << 8) | address[3];
            if (port == value)
                return copyPointer(buffer, bufferLength, s);
        }
        return -1;
    }
    case sel("ladr"): {
        const std::uint32_t local = layer->localAddress.load();
        if (!buffer || bufferLength < 8)
            return 0;
        auto* bytes = static_cast<unsigned char*>(buffer);
        bytes[4] = static_cast<unsigned char>(local >> 24);
        bytes[5] = static_cast<unsigned char>(local >> 16);
        bytes[6] = static_cast<unsigned char>(local >> 8);
        bytes[7] = static_cast<unsigned char>(local);
        return 0;
    }
    case sel("maxp"):
        return layer->maxPacket;
    case sel("sdcf"):
    case sel("sdcu"): {
        if (value < 0 || value > 7)
            return -1;
        GlobalLock lock;
        const SendHandlerSlot& slot = layer->sendHandlers[value];
        return copyPointer(buffer, bufferLength,
                           selector == sel("sdcf") ? reinterpret_cast<const void*>(slot.function) : slot.user);
    }
    case sel("spam"):
        return layer->verbosity;
    default:
        return -1;
    }
}

std::int32_t controlSocket(SocketLayerState* layer, SocketRef* socket, std::int32_t selector, std::int32_t value,
                           void* pointer1, void* pointer2)
{
    switch (selector) {
    case sel("arcv"): {
        {
            WexoCritGuard guard(&socket->receiveLock);
            socket->asyncReceive = value != 0;
        }
        postReceive(layer, socket);
        return 0;
    }
    case sel("maxr"):
        socket->receiveRate.limit = value;
        return 0;
    case sel("maxs"):
        socket->sendRate.limit = value;
        return 0;
    case sel("scbk"):
        socket->sendHandlersOn = value != 0;
        return 0;
    case sel("spam"):
        socket->verbosity = static_cast<std::uint8_t>(value);
        return 0;
    default:
        break;
    }
    if (socket->isClosed)
        return kSocketInvalid;
    const bool stream = socket->type == oslayer::WSA_SOCK_STREAM;
    switch (selector) {
    case sel("keep"): {
        if (!stream || socket->handle < 0)
            return -1;
        const bool on = (value & 0xFF) != 0;
        const std::int32_t time = on && pointer1 ? *static_cast<std::int32_t*>(pointer1) : 0;
        const std::int32_t interval = on && pointer2 ? *static_cast<std::int32_t*>(pointer2) : 0;
        return storeResult(socket, mapResult(oslayer::SetKeepAliveValues(socket->handle, on, static_cast<std::uint32_t>(time),
                                                                          static_cast<std::uint32_t>(interval))));
    }
    case sel("nbio"): {
        if (!stream)
            return -1;
        unsigned long on = value != 0;
        return storeResult(socket, mapResult(oslayer::ioctlsocket(socket->handle, oslayer::WSA_FIONBIO, &on)));
    }
    case sel("ndly"):
        if (!stream)
            return -1;
        return setOption(socket, oslayer::WSA_IPPROTO_TCP, oslayer::WSA_TCP_NODELAY, value);
    case sel("pdev"):
    case sel("plat"):
    case sel("plos"): {
        WexoCritGuard guard(&socket->receiveLock);
        std::int32_t& field = selector == sel("pdev") ? socket->queue->deviation
            : selector == sel("plat")                ? socket->queue->latency
                                                     : socket->queue->loss;
        field = value;
        return 0;
    }
    case sel("pque"): {
        WexoCritGuard guard(&socket->receiveLock);
        const std::int32_t capacity = value < 1 ? 1 : value > 1024 ? 1024 : value;
        if (socket->asyncReceive) {
            socket->deferredQueueSize = capacity;
            applyDeferredSize(layer, socket);
        } else {
            queueResize(layer, socket, capacity);
        }
        return 0;
    }
    case sel("push"): {
        if (value > kSocketMaxPacket || value < 0)
            return -1;
        WexoCritGuard guard(&socket->receiveLock);
        return queueAdd(socket->queue, pointer1, value, static_cast<const unsigned char*>(pointer2));
    }
    case sel("radr"):
        return setOption(socket, oslayer::WSA_SOL_SOCKET, oslayer::WSA_SO_REUSEADDR, value);
    case sel("rbuf"):
        return setOption(socket, oslayer::WSA_SOL_SOCKET, oslayer::WSA_SO_RCVBUF, value);
    case sel("sbuf"):
        return setOption(socket, oslayer::WSA_SOL_SOCKET, oslayer::WSA_SO_SNDBUF, value);
    case sel("soli"): {
        const std::uint16_t linger[2] = { 1, static_cast<std::uint16_t>(value) };
        return storeResult(socket, mapResult(oslayer::setsockopt(socket->handle, oslayer::WSA_SOL_SOCKET,
                                                                  oslayer::WSA_SO_LINGER, linger, sizeof linger)));
    }
    default:
        return -1;
    }
}

std::int32_t statusSocket(SocketLayerState* layer, SocketRef* socket, std::int32_t selector, void* buffer,
                          std::int32_t bufferLength)
{
    switch (selector) {
    case sel("bind"):
        return socketLocalBind(layer, socket, buffer, bufferLength);
    case sel("maxr"):
        return socket->receiveRate.limit;
    case sel("maxs"):
        return socket->sendRate.limit;
    case sel("prot"):
        return socket->protocol;
    case sel("virt"):
        return socket->isVirtual ? 1 : 0;
    default:
        break;
    }
    if (socket->isClosed)
        return kSocketInvalid;
    switch (selector) {
    case sel("conn"):
    case sel("peer"): {
        int length = bufferLength;
        oslayer::getpeername(socket->handle, buffer, &length);
        return 0;
    }
    case sel("pdrp"):
    case sel("pmax"):
    case sel("psiz"): {
        WexoCritGuard guard(&socket->receiveLock);
        return selector == sel("pdrp") ? socket->queue->dropped
            : selector == sel("pmax") ? socket->queue->highWater
                                      : socket->queue->capacity;
    }
    case sel("ratr"):
        return socket->receiveRate.rate;
    case sel("rats"):
        return socket->sendRate.rate;
    case sel("serr"):
        return socket->lastResult;
    case sel("sock"):
        if (buffer && bufferLength == 4)
            std::memcpy(buffer, &socket->handle, 4);
        return socket->handle;
    case sel("stat"):
        return socket->type == oslayer::WSA_SOCK_STREAM ? streamState(socket) : 1;
    default:
        return -1;
    }
}

} // namespace

SocketLayerState* SocketLayer()
{
    return gLayer;
}

void* SocketAlloc(SocketLayerState* layer, std::int32_t size)
{
    return WexonetMemAlloc(size, kSocketTag, layer->groupId, layer->groupUser);
}

void SocketFree(SocketLayerState* layer, void* block)
{
    WexonetMemFree(block, kSocketTag, layer->groupId, layer->groupUser);
}

void SocketStampArrival(unsigned char* address, std::uint32_t tick)
{
    address[8] = static_cast<unsigned char>(tick >> 24);
    address[9] = static_cast<unsigned char>(tick >> 16);
    address[10] = static_cast<unsigned char>(tick >> 8);
    address[11] = static_cast<unsigned char>(tick);
}

std::int32_t SocketCreate(std::int32_t threadPriority, std::int32_t, std::int32_t affinityMask)
{
    std::int32_t groupId = 0;
    void* groupUser = nullptr;
    WexoLibGetMemGroup(&groupId, &groupUser);
    SocketLayerState* layer = nullptr;
    {
        GlobalLock lock;
        if (gLayer)
            return -1;
        void* block = WexonetMemAlloc(static_cast<std::int32_t>(sizeof(SocketLayerState)), kSocketTag, groupId, groupUser);
        if (!block)
            return -2;
        std::memset(block, 0, sizeof(SocketLayerState));
        layer = new (block) SocketLayerState();
        layer->groupId = groupId;
        layer->groupUser = groupUser;
        layer->maxPacket = kSocketMaxPacket;
        layer->family = kWexoFamilyIpv6;
        layer->verbosity = 1;
        gLayer = layer;
    }
    WexoLibCreate(threadPriority, 0, affinityMask);
    WexoLibIdleAdd(idlePass, nullptr);
    std::uint16_t version = 0;
    if (oslayer::WSAStartup(0x0202, &version) != 0) {
        tearDown(layer);
        return -3;
    }
    layer->winsockVersion = version;
    if (SocketHostnameCacheCreate(layer) != 0) {
        tearDown(layer);
        return -4;
    }
    layer->receiveEvent = new oslayer::SocketEvent();
    if (!layer->receiveEvent->valid()) {
        tearDown(layer);
        return -5;
    }
    WexoCritInit(&layer->receiveEventLock, "recv-event-crit");
    layer->receiveThreadState.store(1);
    const WexoLibThreadParams params { threadPriority, affinityMask, "SocketRecv", layer->verbosity };
    if (WexoLibCreateThread(receiveThread, nullptr, &params) != 0) {
        layer->receiveThreadState.store(0);
        tearDown(layer);
        return -6;
    }
    SocketAddressMapInit(layer);
    return 0;
}

std::int32_t SocketDestroy(std::uint32_t keepWinsock)
{
    SocketLayerState* layer = gLayer;
    if (!layer)
        return -1;
    for (;;) {
        {
            GlobalLock lock;
            if (SocketLookupsAllFinished(layer))
                break;
        }
        oslayer::Sleep(1);
    }
    WexoLibIdleDel(idlePass, nullptr);
    WexoLibIdleSync();
    SocketHostnameCacheFree(layer);
    if (layer->receiveThreadState.load() == 1) {
        layer->receiveThreadState.store(2);
        signalReceiveEvent(layer);
        while (layer->receiveThreadState.load() > 0)
            oslayer::Sleep(1);
    }
    // One at a time, the global lock not held across: a close waits for any idle pass to end.
    for (;;) {
        SocketRef* socket = nullptr;
        {
            GlobalLock lock;
            socket = layer->open;
        }
        if (!socket)
            break;
        SocketClose(socket);
    }
    idlePass(nullptr);
    SocketAddressMapFree(layer);
    tearDown(layer);
    if (keepWinsock == 0)
        oslayer::WSACleanup();
    return 0;
}

SocketRef* SocketOpen(std::int32_t, std::int32_t type, std::int32_t protocol)
{
    SocketLayerState* layer = gLayer;
    if (!layer)
        return nullptr;
    auto* socket = static_cast<SocketRef*>(SocketAlloc(layer, static_cast<std::int32_t>(sizeof(SocketRef))));
    if (!socket)
        return nullptr;
    std::memset(socket, 0, sizeof *socket);
    const std::int32_t family = layer->family;
    socket->handle = oslayer::WSASocketW(family, type, protocol);
    socket->queue = socket->handle >= 0 ? queueCreate(layer, type == oslayer::WSA_SOCK_STREAM ? 8 : 1) : nullptr;
    if (!socket->queue) {
        if (socket->handle >= 0)
            oslayer::closesocket(socket->handle);
        SocketFree(layer, socket);
        return nullptr;
    }
    socket->lastResult = 0;
    socket->verbosity = 1;
    socket->deferredQueueSize = -1;
    unsigned long nonBlocking = 1;
    oslayer::ioctlsocket(socket->handle, oslayer::WSA_FIONBIO, &nonBlocking);
    const std::int32_t on = 1;
    const std::int32_t off = 0;
    if (type == oslayer::WSA_SOCK_DGRAM)
        oslayer::setsockopt(socket->handle, oslayer::WSA_SOL_SOCKET, oslayer::WSA_SO_BROADCAST, &on, sizeof on);
    if (type == oslayer::WSA_SOCK_RAW)
        oslayer::setsockopt(socket->handle, oslayer::WSA_IPPROTO_IP, oslayer::WSA_IP_HDRINCL, &on, sizeof on);
    if (family == kWexoFamilyIpv6)
        oslayer::setsockopt(socket->handle, oslayer::WSA_IPPROTO_IPV6, oslayer::WSA_IPV6_V6ONLY, &off, sizeof off);
    socket->family = family;
    socket->type = type;
    socket->protocol = protocol;
    socket->asyncReceive = type == oslayer::WSA_SOCK_DGRAM || type == oslayer::WSA_SOCK_RAW;
    socket->sendHandlersOn = 1;
    WexoCritInit(&socket->receiveLock, "recvthread");
    {
        GlobalLock lock;
        socket->next = layer->open;
        layer->open = socket;
    }
    signalReceiveEvent(layer);
    return socket;
}

std::int32_t SocketClose(SocketRef* socket)
{
    SocketLayerState* layer = gLayer;
    if (!layer || !socket)
        return -1;
    {
        GlobalLock lock;
        SocketRef** link = &layer->open;
        while (*link && *link != socket)
            link = &(*link)->next;
        if (!*link)
            return -1;
        *link = socket->next;
    }
    WexoLibIdleSync();
    {
        // Once the receive thread has left its wait, it no longer watches this socket.
        GlobalLock lock;
        signalReceiveEvent(layer);
        WexoCritGuard waitEnded(&layer->receiveEventLock);
    }
    {
        WexoCritGuard guard(&socket->receiveLock);
        socket->isClosed = 1;
        SocketFree(layer, socket->queue);
        socket->queue = nullptr;
        socket->receivePending = 0;
    }
    if (socket->handle >= 0) {
        oslayer::shutdown(socket->handle, oslayer::WSA_SD_BOTH);
        oslayer::closesocket(socket->handle);
    }
    socket->handle = oslayer::INVALID_SOCKET;
    socket->openState = 0;
    GlobalLock lock;
    socket->closedNext = layer->closed;
    layer->closed = socket;
    return 0;
}

std::int32_t SocketShutdown(SocketRef* socket, std::int32_t how)
{
    if (socket && socket->handle >= 0) {
        const int osHow = how == 1 ? oslayer::WSA_SD_RECEIVE : how == 2 ? oslayer::WSA_SD_SEND : oslayer::WSA_SD_BOTH;
        oslayer::shutdown(socket->handle, osHow);
    }
    return 0;
}

std::int32_t SocketBind(SocketRef* socket, const void* address, std::int32_t length)
{
    SocketLayerState* layer = gLayer;
    if (!layer || !socket || !address || length < 16)
        return kSocketInvalid;
    unsigned char local[28] = {};
    std::memcpy(local, address, 16);
    const std::uint32_t configured = layer->localAddress.load();
    if (local[4] == 0 && local[5] == 0 && local[6] == 0 && local[7] == 0 && configured != 0) {
        local[4] = static_cast<unsigned char>(configured >> 24);
        local[5] = static_cast<unsigned char>(configured >> 16);
        local[6] = static_cast<unsigned char>(configured >> 8);
        local[7] = static_cast<unsigned char>(configured);
    }
    const std::uint16_t port = static_cast<std::uint16_t>((local[2] << 8) | local[3]);
    if (socket->type == oslayer::WSA_SOCK_DGRAM && port != 0) {
        bool isVirtualPort = false;
        {
            GlobalLock lock;
            for (std::uint16_t p : layer->virtualPorts)
                isVirtualPort = isVirtualPort || p == port;
        }
        if (isVirtualPort) {
            // Lock order: global, the socket's receive lock, then the receive thread's wait lock,
            // which is free only once the thread no longer watches the handle that goes here.
            GlobalLock lock;
            WexoCritGuard guard(&socket->receiveLock);
            if (socket->isVirtual && socket->virtualPort != 0)
                return storeResult(socket, kSocketInvalid);
            if (socket->handle >= 0) {
                signalReceiveEvent(layer);
                WexoCritGuard waitEnded(&layer->receiveEventLock);
                socket->receivePending = 0;
                oslayer::shutdown(socket->handle, oslayer::WSA_SD_BOTH);
                oslayer::closesocket(socket->handle);
                socket->handle = oslayer::INVALID_SOCKET;
            }
            queueResize(layer, socket, 4);
            socket->virtualPort = port;
            socket->isVirtual = 1;
            return storeResult(socket, 0);
        }
    }
    if (socket->handle < 0)
        return storeResult(socket, kSocketInvalid);
    unsigned char target[28];
    const std::int32_t targetLength = SocketTranslateOut(layer, socket->family, local, 16, target);
    const std::int32_t result = mapResult(oslayer::bind(socket->handle, target, targetLength));
    if (result >= 0)
        markBound(layer, socket);
    return storeResult(socket, result);
}

std::int32_t SocketConnect(SocketRef* socket, const void* address, std::int32_t length)
{
    SocketLayerState* layer = gLayer;
    if (!layer || !socket || !address || length < 16)
        return kSocketInvalid;
    socket->openState = 0;
    unsigned char wildcard[16] = {};
    const std::uint16_t family = kWexoFamilyIpv4;
    std::memcpy(wildcard, &family, 2);
    std::int32_t result = SocketBind(socket, wildcard, 16);
    if (result >= 0 || result == kSocketInvalid) {
        if (socket->handle < 0)
            return storeResult(socket, kSocketInvalid);
        unsigned char target[28];
        const std::int32_t targetLength = SocketTranslateOut(layer, socket->family, address, 16, target);
        result = mapResult(oslayer::connect(socket->handle, target, targetLength));
        if (result >= 0)
            markBound(layer, socket);
    }
    return storeResult(socket, result);
}

std::int32_t SocketSend(SocketRef* socket, const void* data, std::int32_t length, std::int32_t, const void* to,
                        std::int32_t toLength)
{
    SocketLayerState* layer = gLayer;
    if (!layer || !socket)
        return kSocketInvalid;
    if (socket->sendHandlersOn) {
        SendHandlerSlot handlers[8];
        {
            GlobalLock lock;
            std::memcpy(handlers, layer->sendHandlers, sizeof handlers);
        }
        for (const SendHandlerSlot& slot : handlers) {
            if (!slot.function)
                continue;
            const std::int32_t claimed = slot.function(socket, socket->type, data, length, to, slot.user);
            if (claimed != 0) {
                if (claimed > 0)
                    return claimed;
                break;
            }
        }
    }
    if (socket->handle < 0)
        return kSocketInvalid;
    length = rateLimit(socket, &socket->sendRate, length);
    if (length == 0)
        return 0;
    int sent = 0;
    if (to) {
        unsigned char target[28];
        const std::int32_t targetLength = SocketTranslateOut(layer, socket->family, to, toLength, target);
        sent = oslayer::sendto(socket->handle, data, length, target, targetLength);
    } else {
        sent = oslayer::send(socket->handle, data, length);
    }
    rateUpdate(&socket->sendRate, sent);
    return storeResult(socket, mapResult(sent));
}

std::int32_t SocketReceive(SocketRef* socket, void* buffer, std::int32_t length, std::int32_t, void* from,
                           std::int32_t* fromLength)
{
    SocketLayerState* layer = gLayer;
    if (!layer || !socket)
        return kSocketInvalid;
    length = rateLimit(socket, &socket->receiveRate, length);
    if (length == 0)
        return 0;
    if (socket->isClosed)
        return kSocketInvalid;
    const bool stream = socket->type == oslayer::WSA_SOCK_STREAM;
    bool direct = !socket->asyncReceive;
    std::int32_t result = 0;
    if (socket->asyncReceive) {
        bool wasFull = false;
        {
            WexoCritGuard guard(&socket->receiveLock);
            wasFull = socket->queue->count >= socket->queue->capacity;
            std::int32_t taken = -2;
            if (stream) {
                taken = queueTakeBytes(socket->queue, static_cast<unsigned char*>(buffer), length);
                if (taken == 0)
                    taken = -2;
            } else {
                unsigned char source[16];
                taken = queueTakePacket(socket->queue, buffer, length, source);
                if (taken >= 0) {
                    std::memcpy(socket->lastSource, source, 16);
                    if (from && fromLength && *fromLength >= 16)
                        std::memcpy(from, source, 16);
                    if (fromLength)
                        *fromLength = 16;
                }
            }
            if (taken >= 0)
                result = taken;
            else if (!socket->isVirtual && !socket->receivePending)
                direct = true;
            if (stream && taken < 0 && socket->streamEnded)
                result = kSocketClosed;
        }
        if (wasFull)
            signalReceiveEvent(layer);
        if (!direct)
            return storeResult(socket, result);
    }
    if (socket->handle < 0)
        return storeResult(socket, stream ? kSocketInvalid : 0);
    int received = 0;
    if (from && !stream) {
        unsigned char source[28] = {};
        std::int32_t sourceLength = sizeof source;
        received = oslayer::recvfrom(socket->handle, buffer, length, source, &sourceLength);
        if (received < 0 && oslayer::WSAGetLastError() == oslayer::WSAEMSGSIZE)
            received = length;
        if (received >= 0) {
            if (sourceLength > 16)
                SocketTranslateIn(layer, source, &sourceLength);
            SocketStampArrival(source, WexoLibTick());
            if (fromLength && *fromLength >= 16)
                std::memcpy(from, source, 16);
            if (fromLength)
                *fromLength = 16;
        }
    } else {
        received = oslayer::recv(socket->handle, buffer, length);
        if (received < 0 && oslayer::WSAGetLastError() == oslayer::WSAEMSGSIZE)
            received = length;
    }
    if (stream && !socket->isVirtual && received == 0)
        result = kSocketClosed;
    else
        result = mapResult(received);
    if (received > 0)
        rateUpdate(&socket->receiveRate, received);
    return storeResult(socket, result);
}

void SocketSetWorkPending(SocketRef* socket, bool pending)
{
    if (socket)
        __atomic_store_n(&socket->workPending, static_cast<std::uint8_t>(pending), __ATOMIC_RELAXED);
}

std::int32_t SocketControl(SocketRef* socket, std::int32_t selector, std::int32_t value, void* pointer1, void* pointer2)
{
    SocketLayerState* layer = gLayer;
    if (!layer)
        return -1;
    return socket ? controlSocket(layer, socket, selector, value, pointer1, pointer2)
                  : controlLayer(layer, selector, value, pointer1, pointer2);
}

std::int32_t SocketStatus(SocketRef* socket, std::int32_t selector, std::int32_t value, void* buffer,
                          std::int32_t bufferLength)
{
    SocketLayerState* layer = gLayer;
    if (buffer && bufferLength > 0 && selector != sel("ladr"))
        std::memset(buffer, 0, static_cast<size_t>(bufferLength));
    if (!layer)
        return -1;
    return socket ? statusSocket(layer, socket, selector, buffer, bufferLength)
                  : statusLayer(layer, selector, value, buffer, bufferLength);
}
