#include "support/allocator/CoreAllocatorGeneral_Tel.h"
#include "support/allocator/ICoreAllocator.h"
#include "support/allocator/YarroSTL.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

using namespace Yarro::Allocator;

namespace {

// Records what reaches the pure operations; blocks come from malloc.
class RecordingAllocator : public ICoreAllocator {
public:
    void* allocateAligned(std::size_t size, const char* name, unsigned flags, unsigned alignment,
                          unsigned offset) override
    {
        lastAlignment = alignment;
        lastOffset = offset;
        return allocate(size, name, flags);
    }
    void* allocate(std::size_t size, const char* name, unsigned flags) override
    {
        lastName = name ? name : "";
        lastFlags = flags;
        void* block = std::malloc(size);
        live[block] = size;
        return block;
    }
    void deallocate(void* block, std::size_t size) override
    {
        EXPECT_EQ(live[block], size) << "freed with another size than allocated";
        live.erase(block);
        std::free(block);
    }

    std::string lastName;
    unsigned lastFlags = 0;
    unsigned lastAlignment = 0;
    unsigned lastOffset = 0;
    std::map<void*, std::size_t> live;
};

} // namespace

TEST(CoreAllocator, DefaultIsOneObjectWithMatchingAllocateAndFree)
{
    ICoreAllocator* allocator = GetDefaultCoreAllocator();
    EXPECT_EQ(GetDefaultCoreAllocator(), allocator);
    EXPECT_NE(dynamic_cast<CoreAllocatorGeneral_Tel*>(allocator), nullptr);

    // Under AddressSanitizer a mismatched release (operator new freed by free) fails here.
    void* block = allocator->allocate(16, "YarroTest/Block", 0);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xA5, 16);
    allocator->deallocate(block, 16);

    void* aligned = allocator->allocateAligned(16, "YarroTest/Aligned", 0, 64, 0);
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % __STDCPP_DEFAULT_NEW_ALIGNMENT__, 0u);
    allocator->deallocate(aligned, 16);

    void* debug = allocator->allocateDebug(24, DebugRecord {"YarroTest/Debug", 1, 2}, 0);
    ASSERT_NE(debug, nullptr);
    allocator->deallocate(debug, 24);
}

TEST(CoreAllocator, DebugFormsPassTheRecordsName)
{
    RecordingAllocator recording;
    ICoreAllocator& allocator = recording;
    void* block = allocator.allocateDebug(8, DebugRecord {"YarroIO/StreamBuffer", 11, 12}, 3);
    EXPECT_EQ(recording.lastName, "YarroIO/StreamBuffer");
    EXPECT_EQ(recording.lastFlags, 3u);
    allocator.deallocate(block, 8);

    block = allocator.allocateAlignedDebug(8, DebugRecord {"YarroCallstack/Names", 0, 0}, 1, 32, 4);
    EXPECT_EQ(recording.lastName, "YarroCallstack/Names");
    EXPECT_EQ(recording.lastAlignment, 32u);
    EXPECT_EQ(recording.lastOffset, 4u);
    allocator.deallocate(block, 8);
}

TEST(YarroSTL, ContainersAllocateThroughTheirOwnersAllocator)
{
    RecordingAllocator recording;
    {
        YarroSTL::string16 text(YarroSTL::allocator<char16_t>(&recording, "YarroIO/IniFile"));
        text.assign(100, u'x');
        EXPECT_EQ(recording.lastName, "YarroIO/IniFile");
        EXPECT_FALSE(recording.live.empty());

        YarroSTL::vector<int> numbers(YarroSTL::allocator<int>(&recording, "YarroTest/Vector"));
        for (int i = 0; i < 1000; ++i)
            numbers.push_back(i);
        YarroSTL::map<int, YarroSTL::string8> named {YarroSTL::allocator<std::pair<const int, YarroSTL::string8>>(&recording)};
        named.emplace(1, YarroSTL::string8(40, 'y', YarroSTL::allocator<char>(&recording)));
        EXPECT_EQ(recording.lastName, "YarroSTL");
    }
    EXPECT_TRUE(recording.live.empty()) << "every block went back with its size";

    // Default-constructed, they use the default allocator.
    YarroSTL::string8 plain(64, 'z');
    EXPECT_EQ(plain.get_allocator().allocator(), GetDefaultCoreAllocator());
}
