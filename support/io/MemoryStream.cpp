#include "support/io/MemoryStream.h"

#include "support/io/GetAllocator.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Yarro {
namespace IO {

namespace {

constexpr const char* kDataName = "YarroIO/YarroStreamMemory/data";
constexpr const char* kHolderName = "YarroIO/YarroStreamMemory/ptr";

// The allocator pointer sits in front of the holder, padded to keep the holder aligned.
constexpr std::size_t kHolderPrefix = alignof(std::max_align_t);

} // namespace

// ---- SharedData ----

MemoryStream::SharedData* MemoryStream::SharedData::Create(void* data, std::uint64_t size, bool freeData,
                                                           Allocator::ICoreAllocator* allocator, const char* name)
{
    if (!allocator)
        allocator = GetAllocator();
    void* block = allocator->allocate(kHolderPrefix + sizeof(SharedData), name ? name : kHolderName, 0);
    if (!block)
        return nullptr;
    *static_cast<Allocator::ICoreAllocator**>(block) = allocator;
    return new (static_cast<char*>(block) + kHolderPrefix) SharedData(data, size, freeData, allocator);
}

int MemoryStream::SharedData::Release()
{
    if (mnRefCount > 1)
        return --mnRefCount;
    if (mbFreeData && mpData)
        mpAllocator->deallocate(mpData, mnSize);
    char* block = reinterpret_cast<char*>(this) - kHolderPrefix;
    Allocator::ICoreAllocator* holderAllocator = *reinterpret_cast<Allocator::ICoreAllocator**>(block);
    this->~SharedData();
    holderAllocator->deallocate(block, kHolderPrefix + sizeof(SharedData));
    return 0;
}

// ---- MemoryStream ----

MemoryStream::MemoryStream(SharedData* data, std::uint64_t size, const char* allocationName)
    : mpAllocationName(allocationName)
{
    if (data)
        SetData(data, size);
}

MemoryStream::~MemoryStream() { releaseData(); }

int MemoryStream::AddRef() { return ++mnRefCount; }

int MemoryStream::Release()
{
    if (mnRefCount > 1)
        return --mnRefCount;
    delete this;
    return 0;
}

Allocator::ICoreAllocator* MemoryStream::dataAllocator() const
{
    return mpDataAllocator ? mpDataAllocator : GetAllocator();
}

void MemoryStream::releaseData()
{
    if (mpSharedData)
        mpSharedData->Release();
    mpSharedData = nullptr;
    mnSize = mnCapacity = mnPosition = 0;
}

void* MemoryStream::GetData() const { return mpSharedData ? mpSharedData->GetData() : nullptr; }

bool MemoryStream::SetData(SharedData* data, std::uint64_t size)
{
    if (data)
        data->AddRef();
    releaseData();
    mpSharedData = data;
    mnSize = mnCapacity = data ? size : 0;
    mnPosition = 0;
    return data != nullptr;
}

bool MemoryStream::SetData(void* data, std::uint64_t size, bool useInPlace, bool freeData,
                           Allocator::ICoreAllocator* allocator)
{
    if (!data) {
        if (size != 0)
            return false; // nothing to read the promised bytes from
        releaseData();
        return true;
    }
    if (allocator)
        mpDataAllocator = allocator;
    Allocator::ICoreAllocator* owner = dataAllocator();
    void* block = data;
    if (!useInPlace) {
        block = owner->allocate(size, mpAllocationName ? mpAllocationName : kDataName, 0);
        if (!block)
            return false;
        std::memcpy(block, data, size);
        freeData = true; // our own copy is ours to free
    }
    SharedData* holder = SharedData::Create(block, size, freeData, owner, nullptr);
    if (!holder) {
        if (!useInPlace)
            owner->deallocate(block, size);
        return false;
    }
    holder->AddRef();
    releaseData();
    mpSharedData = holder;
    mnSize = mnCapacity = size;
    mnPosition = 0;
    return true;
}

void MemoryStream::SetGrowth(bool enabled, float factor, int increment)
{
    mbGrowthEnabled = enabled;
    mfGrowthFactor = factor;
    mnGrowthIncrement = increment;
}

// Moves the content into a new block of `capacity` bytes; the bytes past the size read as zero.
bool MemoryStream::reallocate(std::uint64_t capacity)
{
    Allocator::ICoreAllocator* owner = dataAllocator();
    auto* block = static_cast<char*>(owner->allocate(capacity, mpAllocationName ? mpAllocationName : kDataName, 0));
    if (!block)
        return false;
    const std::uint64_t kept = std::min(mnSize, capacity);
    if (kept)
        std::memcpy(block, GetData(), kept);
    std::memset(block + kept, 0, capacity - kept);
    SharedData* holder = SharedData::Create(block, capacity, true, owner, nullptr);
    if (!holder) {
        owner->deallocate(block, capacity);
        return false;
    }
    holder->AddRef();
    const std::uint64_t size = kept;
    const std::uint64_t position = mnPosition;
    releaseData();
    mpSharedData = holder;
    mnSize = size;
    mnCapacity = capacity;
    mnPosition = position;
    return true;
}

bool MemoryStream::grow(std::uint64_t needed)
{
    const float scaled = static_cast<float>(mnCapacity) * mfGrowthFactor + static_cast<float>(mnGrowthIncrement);
    std::uint64_t capacity = needed;
    if (scaled > static_cast<float>(needed) && scaled < 1.8e19f)
        capacity = static_cast<std::uint64_t>(scaled);
    return reallocate(capacity);
}

bool MemoryStream::Close()
{
    releaseData();
    return true;
}

bool MemoryStream::SetSize(std::uint64_t size)
{
    if (size == mnSize)
        return true;
    if (!mbGrowthEnabled)
        return false;
    if (size > mnSize) {
        if (!reallocate(size))
            return false;
        mnSize = size;
        return true;
    }
    mnSize = size;
    mnPosition = std::min(mnPosition, size);
    return true;
}

std::int64_t MemoryStream::GetPosition(PositionType type)
{
    if (type == kPositionTypeCurrent)
        return 0;
    if (type == kPositionTypeEnd)
        return static_cast<std::int64_t>(mnPosition) - static_cast<std::int64_t>(mnSize);
    return static_cast<std::int64_t>(mnPosition);
}

bool MemoryStream::SetPosition(std::int64_t offset, PositionType type)
{
    std::int64_t target = offset;
    if (type == kPositionTypeCurrent)
        target += static_cast<std::int64_t>(mnPosition);
    else if (type == kPositionTypeEnd)
        target += static_cast<std::int64_t>(mnSize);
    if (target < 0)
        return false;
    const auto wanted = static_cast<std::uint64_t>(target);
    if (wanted <= mnSize) {
        mnPosition = wanted;
        return true;
    }
    if (!mbGrowthEnabled) {
        mnPosition = mnSize;
        return false;
    }
    if (wanted + 1 > mnCapacity && !grow(wanted + 1))
        return false;
    mnPosition = wanted;
    return true;
}

std::uint64_t MemoryStream::GetAvailable() { return mnSize > mnPosition ? mnSize - mnPosition : 0; }

std::uint64_t MemoryStream::Read(void* buffer, std::uint64_t size)
{
    const std::uint64_t take = std::min(size, GetAvailable());
    if (take)
        std::memcpy(buffer, static_cast<const char*>(GetData()) + mnPosition, take);
    mnPosition += take;
    return take;
}

bool MemoryStream::Write(const void* buffer, std::uint64_t size)
{
    const std::uint64_t end = mnPosition + size;
    if (end > mnCapacity) {
        if (!mbGrowthEnabled) {
            // Only what lies inside the current size is stored.
            const std::uint64_t take = mnSize > mnPosition ? std::min(size, mnSize - mnPosition) : 0;
            if (take)
                std::memcpy(static_cast<char*>(GetData()) + mnPosition, buffer, take);
            mnPosition += take;
            return false;
        }
        if (!grow(end))
            return false;
    }
    if (size)
        std::memcpy(static_cast<char*>(GetData()) + mnPosition, buffer, size);
    mnPosition = end;
    mnSize = std::max(mnSize, end);
    return true;
}

} // namespace IO
} // namespace Yarro
