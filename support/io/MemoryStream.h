#pragma once
// A stream over a block of memory. The block lives in a reference-counted SharedData holder, so
// several streams (and other holders) may share it; writes beyond the block fail unless growth
// is enabled, in which case the block grows geometrically.

#include "support/allocator/ICoreAllocator.h"
#include "support/io/IStream.h"

namespace Yarro {
namespace IO {

class MemoryStream : public IStream {
public:
    static constexpr std::uint32_t kTypeMemoryStream = 0x347223D2;

    // The data block and whether its last release frees it. It is allocated through `allocator`
    // with that allocator's pointer kept just in front of it, so it can free itself.
    class SharedData {
    public:
        // Null when the holder cannot be allocated.
        static SharedData* Create(void* data, std::uint64_t size, bool freeData,
                                  Allocator::ICoreAllocator* allocator, const char* name);
        int AddRef() { return ++mnRefCount; }
        int Release();
        void* GetData() const { return mpData; }
        std::uint64_t GetSize() const { return mnSize; }

    private:
        SharedData(void* data, std::uint64_t size, bool freeData, Allocator::ICoreAllocator* allocator)
            : mpData(data), mnSize(size), mpAllocator(allocator), mbFreeData(freeData)
        {
        }
        void* mpData;
        std::uint64_t mnSize;
        Allocator::ICoreAllocator* mpAllocator;
        int mnRefCount = 0;
        bool mbFreeData;
    };

    explicit MemoryStream(SharedData* data = nullptr, std::uint64_t size = 0, const char* allocationName = nullptr);
    ~MemoryStream() override;
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    // Binds the block (a reference is taken) with `size` readable bytes; position 0.
    bool SetData(SharedData* data, std::uint64_t size);
    // Binds `data`: used in place, or copied into a new block (which the stream always frees).
    // `freeData` makes the last release free a block used in place, through `allocator` (else the
    // stream's, else the library's). Null data with size 0 releases the data.
    bool SetData(void* data, std::uint64_t size, bool useInPlace, bool freeData,
                 Allocator::ICoreAllocator* allocator = nullptr);
    SharedData* GetSharedData() const { return mpSharedData; }
    void* GetData() const;

    // Growth for writes and seeks beyond the block: new capacity = capacity x factor + increment,
    // at least what is needed.
    void SetGrowth(bool enabled, float factor = 1.5f, int increment = 0);
    std::uint64_t GetCapacity() const { return mnCapacity; }

    int AddRef() override;
    int Release() override;
    std::uint32_t GetType() override { return kTypeMemoryStream; }
    int GetAccessFlags() override { return kAccessFlagReadWrite; }
    int GetState() override { return kStateSuccess; }
    bool Close() override;
    std::uint64_t GetSize() override { return mnSize; }
    bool SetSize(std::uint64_t size) override;
    std::int64_t GetPosition(PositionType type = kPositionTypeBegin) override;
    bool SetPosition(std::int64_t offset, PositionType type = kPositionTypeBegin) override;
    std::uint64_t GetAvailable() override;
    std::uint64_t Read(void* buffer, std::uint64_t size) override;
    bool Flush() override { return true; }
    bool Write(const void* buffer, std::uint64_t size) override;

private:
    Allocator::ICoreAllocator* dataAllocator() const;
    bool reallocate(std::uint64_t capacity);
    bool grow(std::uint64_t needed);
    void releaseData();

    SharedData* mpSharedData = nullptr;
    Allocator::ICoreAllocator* mpDataAllocator = nullptr;
    const char* mpAllocationName;
    int mnRefCount = 0;
    std::uint64_t mnSize = 0;
    std::uint64_t mnCapacity = 0;
    std::uint64_t mnPosition = 0;
    bool mbGrowthEnabled = false;
    float mfGrowthFactor = 1.5f;
    int mnGrowthIncrement = 0;
};

} // namespace IO
} // namespace Yarro
