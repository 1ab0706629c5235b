#pragma once
// A buffering stream over another stream (the child): many small reads and writes become few
// large child operations. Reads larger than twice the read buffer bypass it; the write buffer goes
// to the child when full, on a seek elsewhere, before a read, and on Flush, SetSize, Close and
// destruction.

#include "support/allocator/ICoreAllocator.h"
#include "support/io/IStream.h"

namespace Yarro {
namespace IO {

class StreamBuffer : public IStream {
public:
    static constexpr std::uint32_t kTypeStreamBuffer = 0x12EA45BC;

    static constexpr std::uint64_t kBufferSizeUseCurrent = ~std::uint64_t(1); // -2
    static constexpr std::uint64_t kBufferSizeDefault = ~std::uint64_t(0);    // -1: 2048 bytes
    static constexpr std::uint64_t kBufferSizeDefaultValue = 2048;
    static constexpr std::uint64_t kBufferSizeMin = 16;
    static constexpr std::uint64_t kBufferSizeMax = 4000000;

    StreamBuffer(std::uint64_t readBufferSize = kBufferSizeDefault,
                 std::uint64_t writeBufferSize = kBufferSizeDefault, IStream* stream = nullptr,
                 Allocator::ICoreAllocator* allocator = nullptr);
    ~StreamBuffer() override;
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;

    // Sizes as above; odd sizes lose one, 1-15 become 16, larger than the maximum the maximum,
    // 0 none. A shrunk read buffer drops its content; a shrunk write buffer is flushed first.
    void SetBufferSizes(std::uint64_t readBufferSize, std::uint64_t writeBufferSize);
    std::uint64_t GetReadBufferSize() const { return mReadBuffer.capacity; }
    std::uint64_t GetWriteBufferSize() const { return mWriteBuffer.capacity; }

    // Binds `stream` (null: none); true when none is given or the new one is open.
    bool SetStream(IStream* stream);
    IStream* GetStream() const { return mpStream; }

    int AddRef() override;
    int Release() override;
    std::uint32_t GetType() override { return kTypeStreamBuffer; }
    int GetAccessFlags() override;
    int GetState() override;
    bool Close() override;
    std::uint64_t GetSize() override;
    bool SetSize(std::uint64_t size) override;
    std::int64_t GetPosition(PositionType type = kPositionTypeBegin) override;
    bool SetPosition(std::int64_t offset, PositionType type = kPositionTypeBegin) override;
    std::uint64_t GetAvailable() override;
    std::uint64_t Read(void* buffer, std::uint64_t size) override;
    bool Flush() override;
    bool Write(const void* buffer, std::uint64_t size) override;

private:
    struct Buffer {
        char* data = nullptr;
        std::uint64_t capacity = 0;
        std::uint64_t position = 0; // stream position of data[0]
        std::uint64_t used = 0;
    };

    bool resize(Buffer& buffer, std::uint64_t size);
    bool flushWriteBuffer();
    void clearBuffers();
    void rereadChildPosition();
    bool moveChildToLogical();

    IStream* mpStream = nullptr;
    int mnRefCount = 0;
    std::uint64_t mnPositionLogical = 0;
    std::uint64_t mnPositionChild = 0;
    Allocator::ICoreAllocator* mpAllocator;
    Buffer mReadBuffer;
    Buffer mWriteBuffer;
};

} // namespace IO
} // namespace Yarro
