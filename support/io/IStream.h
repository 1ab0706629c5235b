#pragma once
// The library's byte streams: reference counted, 64-bit sizes and positions, failure as results.
//
// A new stream has a count of 0; each holder calls AddRef and later Release, and the release of
// the last reference destroys the stream, so a stream handed to a holder (a StreamBuffer, say)
// must come from new.

#include <cstdint>

namespace Yarro {
namespace IO {

class IStream {
public:
    enum PositionType {
        kPositionTypeBegin = 0,
        kPositionTypeCurrent = 1,
        kPositionTypeEnd = 2,
    };

    enum AccessFlags {
        kAccessFlagNone = 0,
        kAccessFlagRead = 1,
        kAccessFlagWrite = 2,
        kAccessFlagReadWrite = 3,
    };

    enum State {
        kStateSuccess = 0,
        kStateNotOpen = -2,
        // anything else: the last system error
    };

    static constexpr std::uint64_t kSizeTypeError = ~std::uint64_t(0); // failure or unknown size
    static constexpr std::uint64_t kSizeTypeDone = ~std::uint64_t(1);  // ReadLine: nothing left

    virtual ~IStream() = default;

    virtual int AddRef() = 0;
    // The remaining count; 0 when the stream was destroyed.
    virtual int Release() = 0;
    virtual std::uint32_t GetType() = 0;
    // 0 when closed.
    virtual int GetAccessFlags() = 0;
    virtual int GetState() = 0;
    virtual bool Close() = 0;
    virtual std::uint64_t GetSize() = 0;
    virtual bool SetSize(std::uint64_t size) = 0;
    // Begin: the position; current: 0; end: position minus size (zero or negative); -1 on failure.
    virtual std::int64_t GetPosition(PositionType type = kPositionTypeBegin) = 0;
    virtual bool SetPosition(std::int64_t offset, PositionType type = kPositionTypeBegin) = 0;
    // Size minus position.
    virtual std::uint64_t GetAvailable() = 0;
    // Bytes read (0 at the end), kSizeTypeError on failure.
    virtual std::uint64_t Read(void* buffer, std::uint64_t size) = 0;
    virtual bool Flush() = 0;
    virtual bool Write(const void* buffer, std::uint64_t size) = 0;
};

} // namespace IO
} // namespace Yarro
