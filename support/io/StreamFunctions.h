#pragma once
// Fixed-width integers in either byte order, raw bytes, 8-bit text lines and stream copies.
// The endian code 1 means little-endian; any other code big-endian.

#include "support/io/IStream.h"

namespace Yarro {
namespace IO {

enum Endian {
    kEndianBig = 0,
    kEndianLittle = 1,
};

// True only when all bytes were read; the value is converted from the stored order.
bool ReadUint16(IStream* stream, std::uint16_t& value, int endian);
bool ReadUint32(IStream* stream, std::uint32_t& value, int endian);
bool ReadUint64(IStream* stream, std::uint64_t& value, int endian);
bool ReadBytes(IStream* stream, void* buffer, std::uint64_t count);

// The stream's write result for the bytes in the stored order.
bool WriteUint32(IStream* stream, std::uint32_t value, int endian);
bool WriteUint64(IStream* stream, std::uint64_t value, int endian);
bool WriteBytes(IStream* stream, const void* buffer, std::uint64_t count);

// Reads one line (ended by CR, LF, CR LF or the end) into `buffer` (at most capacity - 1 bytes
// and a terminator); without a buffer only measures and leaves the position as it was. Returns
// the line's full length, or IStream::kSizeTypeDone when not one byte could be read.
std::uint64_t ReadLine(IStream* stream, char* buffer, std::uint64_t capacity);

// Copies up to `count` bytes (never more than the source's size, when known); returns the bytes
// copied, or IStream::kSizeTypeError on a read or write failure.
std::uint64_t CopyStream(IStream* source, IStream* destination, std::uint64_t count);

} // namespace IO
} // namespace Yarro
