#include "support/io/StreamFunctions.h"

#include <algorithm>
#include <cstring>

namespace Yarro {
namespace IO {

namespace {

constexpr std::uint64_t kCopyBufferSize = 2048;
constexpr std::uint64_t kCopyLimitUnknownSize = 0xFFFFFFFFu;

template <class T>
T swapBytes(T value)
{
    T swapped = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        swapped = static_cast<T>((swapped << 8) | (value & 0xFF));
        value = static_cast<T>(value >> 8);
    }
    return swapped;
}

// The stored order from this (little-endian) machine's order, and back.
template <class T>
T fromOrder(T value, int endian)
{
    return endian == kEndianLittle ? value : swapBytes(value);
}

template <class T>
bool readInteger(IStream* stream, T& value, int endian)
{
    T stored;
    if (!stream || stream->Read(&stored, sizeof stored) != sizeof stored)
        return false;
    value = fromOrder(stored, endian);
    return true;
}

template <class T>
bool writeInteger(IStream* stream, T value, int endian)
{
    const T stored = fromOrder(value, endian);
    return stream && stream->Write(&stored, sizeof stored);
}

} // namespace

bool ReadUint16(IStream* stream, std::uint16_t& value, int endian) { return readInteger(stream, value, endian); }
bool ReadUint32(IStream* stream, std::uint32_t& value, int endian) { return readInteger(stream, value, endian); }
bool ReadUint64(IStream* stream, std::uint64_t& value, int endian) { return readInteger(stream, value, endian); }

bool ReadBytes(IStream* stream, void* buffer, std::uint64_t count)
{
    return stream && stream->Read(buffer, count) == count;
}

bool WriteUint32(IStream* stream, std::uint32_t value, int endian) { return writeInteger(stream, value, endian); }
bool WriteUint64(IStream* stream, std::uint64_t value, int endian) { return writeInteger(stream, value, endian); }

bool WriteBytes(IStream* stream, const void* buffer, std::uint64_t count)
{
    return stream && stream->Write(buffer, count);
}

std::uint64_t ReadLine(IStream* stream, char* buffer, std::uint64_t capacity)
{
    if (!stream)
        return IStream::kSizeTypeDone;
    const std::int64_t start = buffer ? 0 : stream->GetPosition(IStream::kPositionTypeBegin);
    std::uint64_t length = 0;
    std::uint64_t stored = 0;
    bool readAny = false;
    char c;
    while (stream->Read(&c, 1) == 1) {
        readAny = true;
        if (c == '\r' || c == '\n') {
            char next;
            if (c == '\r' && stream->Read(&next, 1) == 1 && next != '\n')
                stream->SetPosition(-1, IStream::kPositionTypeCurrent);
            break;
        }
        if (buffer && stored + 1 < capacity)
            buffer[stored++] = c;
        ++length;
    }
    if (buffer && capacity > 0)
        buffer[stored] = 0;
    if (!buffer && start >= 0)
        stream->SetPosition(start, IStream::kPositionTypeBegin);
    return readAny ? length : IStream::kSizeTypeDone;
}

std::uint64_t CopyStream(IStream* source, IStream* destination, std::uint64_t count)
{
    if (!source || !destination)
        return IStream::kSizeTypeError;
    const std::uint64_t sourceSize = source->GetSize();
    const std::uint64_t limit =
        sourceSize == IStream::kSizeTypeError ? std::min(count, kCopyLimitUnknownSize) : std::min(count, sourceSize);
    char buffer[kCopyBufferSize];
    std::uint64_t copied = 0;
    while (copied < limit) {
        const std::uint64_t read = source->Read(buffer, std::min(kCopyBufferSize, limit - copied));
        if (read == IStream::kSizeTypeError)
            return IStream::kSizeTypeError;
        if (read == 0)
            break;
        if (!destination->Write(buffer, read))
            return IStream::kSizeTypeError;
        copied += read;
    }
    return copied;
}

} // namespace IO
} // namespace Yarro
