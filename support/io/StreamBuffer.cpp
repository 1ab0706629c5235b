#include "support/io/StreamBuffer.h"

#include "support/io/GetAllocator.h"

#include <algorithm>
#include <cstring>

namespace Yarro {
namespace IO {

namespace {

constexpr const char* kStreamBufferName = "YarroIO/StreamBuffer";

std::uint64_t normalizedSize(std::uint64_t size, std::uint64_t current)
{
    if (size == StreamBuffer::kBufferSizeUseCurrent)
        return current;
    if (size == StreamBuffer::kBufferSizeDefault)
        return StreamBuffer::kBufferSizeDefaultValue;
    size &= ~std::uint64_t(1);
    if (size >= 1 && size < StreamBuffer::kBufferSizeMin)
        size = StreamBuffer::kBufferSizeMin;
    return std::min(size, StreamBuffer::kBufferSizeMax);
}

} // namespace

StreamBuffer::StreamBuffer(std::uint64_t readBufferSize, std::uint64_t writeBufferSize, IStream* stream,
                           Allocator::ICoreAllocator* allocator)
    : mpAllocator(allocator ? allocator : GetAllocator())
{
    SetBufferSizes(readBufferSize, writeBufferSize);
    SetStream(stream);
}

StreamBuffer::~StreamBuffer()
{
    if (mpStream) {
        flushWriteBuffer();
        clearBuffers();
        IStream* child = mpStream;
        mpStream = nullptr;
        child->Release();
    }
    for (Buffer* buffer : {&mReadBuffer, &mWriteBuffer})
        if (buffer->data)
            mpAllocator->deallocate(buffer->data, buffer->capacity);
}

int StreamBuffer::AddRef() { return ++mnRefCount; }

int StreamBuffer::Release()
{
    if (mnRefCount > 1)
        return --mnRefCount;
    delete this;
    return 0;
}

bool StreamBuffer::resize(Buffer& buffer, std::uint64_t size)
{
    if (size == buffer.capacity)
        return true;
    if (size == 0)
        return buffer.data == nullptr;
    auto* data = static_cast<char*>(mpAllocator->allocate(size, kStreamBufferName, 0));
    if (!data)
        return false;
    buffer.used = std::min(buffer.used, size);
    if (buffer.data) {
        std::memcpy(data, buffer.data, buffer.used);
        mpAllocator->deallocate(buffer.data, buffer.capacity);
    }
    buffer.data = data;
    buffer.capacity = size;
    return true;
}

void StreamBuffer::SetBufferSizes(std::uint64_t readBufferSize, std::uint64_t writeBufferSize)
{
    const std::uint64_t readSize = normalizedSize(readBufferSize, mReadBuffer.capacity);
    if (readSize < mReadBuffer.capacity)
        mReadBuffer.used = 0;
    resize(mReadBuffer, readSize);
    const std::uint64_t writeSize = normalizedSize(writeBufferSize, mWriteBuffer.capacity);
    if (writeSize < mWriteBuffer.capacity)
        flushWriteBuffer();
    resize(mWriteBuffer, writeSize);
}

bool StreamBuffer::SetStream(IStream* stream)
{
    if (stream == mpStream)
        return true;
    if (mpStream) {
        flushWriteBuffer();
        clearBuffers();
        mnPositionLogical = mnPositionChild = 0;
    }
    const bool open = stream && stream->GetAccessFlags() != 0;
    if (stream) {
        stream->AddRef();
        if (open) {
            const std::int64_t position = stream->GetPosition(kPositionTypeBegin);
            mnPositionLogical = mnPositionChild = position < 0 ? 0 : static_cast<std::uint64_t>(position);
        }
    }
    IStream* old = mpStream;
    mpStream = stream;
    if (old)
        old->Release();
    return !stream || open;
}

void StreamBuffer::clearBuffers()
{
    mReadBuffer.used = mReadBuffer.position = 0;
    mWriteBuffer.used = mWriteBuffer.position = 0;
}

void StreamBuffer::rereadChildPosition()
{
    const std::int64_t position = mpStream->GetPosition(kPositionTypeBegin);
    if (position >= 0)
        mnPositionChild = static_cast<std::uint64_t>(position);
}

bool StreamBuffer::moveChildToLogical()
{
    if (mnPositionChild == mnPositionLogical)
        return true;
    if (!mpStream->SetPosition(static_cast<std::int64_t>(mnPositionLogical), kPositionTypeBegin)) {
        rereadChildPosition();
        return false;
    }
    mnPositionChild = mnPositionLogical;
    return true;
}

bool StreamBuffer::flushWriteBuffer()
{
    if (mWriteBuffer.used == 0 || !mpStream)
        return true;
    bool ok = true;
    if (mnPositionChild != mWriteBuffer.position) {
        ok = mpStream->SetPosition(static_cast<std::int64_t>(mWriteBuffer.position), kPositionTypeBegin);
        if (ok)
            mnPositionChild = mWriteBuffer.position;
    }
    ok = ok && mpStream->Write(mWriteBuffer.data, mWriteBuffer.used);
    if (ok)
        mnPositionChild += mWriteBuffer.used;
    else
        rereadChildPosition();
    mWriteBuffer.used = 0;
    mWriteBuffer.position = mnPositionChild;
    return ok;
}

int StreamBuffer::GetAccessFlags() { return mpStream ? mpStream->GetAccessFlags() : 0; }

int StreamBuffer::GetState() { return mpStream ? mpStream->GetState() : 0; }

bool StreamBuffer::Close()
{
    if (!mpStream)
        return false;
    flushWriteBuffer();
    clearBuffers();
    mnPositionLogical = mnPositionChild = 0;
    return mpStream->Close();
}

std::uint64_t StreamBuffer::GetSize()
{
    if (!mpStream)
        return kSizeTypeError;
    const std::uint64_t size = mpStream->GetSize();
    if (size != kSizeTypeError && mWriteBuffer.used && mnPositionLogical > size)
        return mnPositionLogical;
    return size;
}

bool StreamBuffer::SetSize(std::uint64_t size)
{
    if (!mpStream)
        return false;
    mReadBuffer.used = 0;
    flushWriteBuffer();
    const bool ok = mpStream->SetSize(size);
    rereadChildPosition();
    mnPositionLogical = mnPositionChild;
    return ok;
}

std::int64_t StreamBuffer::GetPosition(PositionType type)
{
    if (!mpStream)
        return -1;
    if (type == kPositionTypeCurrent)
        return 0;
    if (type == kPositionTypeEnd) {
        const std::uint64_t size = GetSize();
        return size == kSizeTypeError ? -1 : static_cast<std::int64_t>(mnPositionLogical - size);
    }
    return static_cast<std::int64_t>(mnPositionLogical);
}

bool StreamBuffer::SetPosition(std::int64_t offset, PositionType type)
{
    if (!mpStream)
        return false;
    std::int64_t target = offset;
    if (type == kPositionTypeCurrent) {
        target = static_cast<std::int64_t>(mnPositionLogical) + offset;
    } else if (type == kPositionTypeEnd) {
        const std::uint64_t size = GetSize();
        if (size == kSizeTypeError)
            return false;
        target = static_cast<std::int64_t>(size) + offset;
    }
    if (target < 0)
        return false;
    // Moving inside (or away from) held read data needs no child call until the next read.
    if (mReadBuffer.used) {
        mnPositionLogical = static_cast<std::uint64_t>(target);
        return true;
    }
    if (static_cast<std::uint64_t>(target) == mnPositionLogical)
        return true;
    flushWriteBuffer();
    if (!mpStream->SetPosition(target, kPositionTypeBegin)) {
        rereadChildPosition();
        mnPositionLogical = mnPositionChild;
        return false;
    }
    mnPositionLogical = mnPositionChild = static_cast<std::uint64_t>(target);
    return true;
}

std::uint64_t StreamBuffer::GetAvailable()
{
    const std::uint64_t size = GetSize();
    if (size == kSizeTypeError)
        return kSizeTypeError;
    return size > mnPositionLogical ? size - mnPositionLogical : 0;
}

std::uint64_t StreamBuffer::Read(void* buffer, std::uint64_t size)
{
    if (!mpStream)
        return kSizeTypeError;
    if (size == 0)
        return 0;
    flushWriteBuffer();
    auto* out = static_cast<char*>(buffer);
    if (mReadBuffer.capacity == 0) {
        if (!moveChildToLogical())
            return kSizeTypeError;
        const std::uint64_t read = mpStream->Read(out, size);
        if (read == kSizeTypeError)
            rereadChildPosition();
        else
            mnPositionChild += read;
        mnPositionLogical = mnPositionChild;
        return read;
    }
    std::uint64_t delivered = 0;
    // 1. What the buffer already holds from the logical position on.
    Buffer& held = mReadBuffer;
    if (mnPositionLogical >= held.position && mnPositionLogical < held.position + held.used) {
        const std::uint64_t take = std::min(size, held.position + held.used - mnPositionLogical);
        std::memcpy(out, held.data + (mnPositionLogical - held.position), take);
        delivered += take;
        mnPositionLogical += take;
    }
    // 2. The rest from the child: large reads directly, small ones through a refill.
    while (delivered < size) {
        held.used = 0;
        if (!moveChildToLogical())
            break;
        const std::uint64_t remaining = size - delivered;
        if (remaining > 2 * held.capacity) {
            const std::uint64_t read = mpStream->Read(out + delivered, remaining);
            if (read == kSizeTypeError) {
                rereadChildPosition();
                break;
            }
            mnPositionChild += read;
            mnPositionLogical += read;
            delivered += read;
            break;
        }
        const std::uint64_t read = mpStream->Read(held.data, held.capacity);
        if (read == kSizeTypeError) {
            rereadChildPosition();
            break;
        }
        if (read == 0)
            break;
        held.position = mnPositionChild;
        held.used = read;
        mnPositionChild += read;
        const std::uint64_t take = std::min(remaining, read);
        std::memcpy(out + delivered, held.data, take);
        delivered += take;
        mnPositionLogical += take;
    }
    // 3.
    return delivered;
}

bool StreamBuffer::Write(const void* buffer, std::uint64_t size)
{
    if (!mpStream)
        return false;
    mReadBuffer.used = 0;
    const auto* in = static_cast<const char*>(buffer);
    if (mWriteBuffer.capacity == 0) {
        if (!moveChildToLogical())
            return false;
        const bool ok = mpStream->Write(in, size);
        if (ok)
            mnPositionChild += size;
        else
            rereadChildPosition();
        mnPositionLogical = mnPositionChild;
        return ok;
    }
    // Held write data always ends at the logical position (seeks and reads flush it first), so
    // new bytes simply follow it.
    if (mWriteBuffer.used == 0) {
        if (!moveChildToLogical())
            return false;
        mWriteBuffer.position = mnPositionChild;
    }
    bool ok = true;
    for (std::uint64_t left = size; left > 0;) {
        const std::uint64_t take = std::min(left, mWriteBuffer.capacity - mWriteBuffer.used);
        std::memcpy(mWriteBuffer.data + mWriteBuffer.used, in, take);
        mWriteBuffer.used += take;
        in += take;
        left -= take;
        if (mWriteBuffer.used == mWriteBuffer.capacity)
            ok = flushWriteBuffer() && ok;
    }
    mnPositionLogical += size;
    return ok;
}

bool StreamBuffer::Flush()
{
    if (!mpStream)
        return false;
    if (!flushWriteBuffer())
        return false;
    return mpStream->Flush();
}

} // namespace IO
} // namespace Yarro
