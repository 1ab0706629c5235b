#include "netlib/CryptRand.h"

#include "oslayer/WinCrypt.h"

#include <gtest/gtest.h>

#include "oslayer/ErrorMapping.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

using Bytes = std::array<std::uint8_t, 32>;

Bytes draw()
{
    Bytes bytes {};
    EXPECT_NE(CryptRandGet(bytes.data(), static_cast<std::int32_t>(bytes.size())), 0);
    return bytes;
}

struct FailureReset {
    ~FailureReset() { oslayer::SetCryptProviderFailureForTesting(oslayer::CryptProviderFailure::None); }
};

} // namespace

TEST(CryptRand, DrawsDifferBeforeInitBetweenAndAfterShutdown)
{
    const Bytes before1 = draw();
    const Bytes before2 = draw();
    EXPECT_NE(before1, before2);
    CryptRandInit();
    const Bytes inside1 = draw();
    const Bytes inside2 = draw();
    EXPECT_NE(inside1, inside2);
    CryptRandShutdown();
    const Bytes after1 = draw();
    const Bytes after2 = draw();
    EXPECT_NE(after1, after2);
    EXPECT_NE(before1, after1);
    CryptRandShutdown();

    EXPECT_NE(CryptRandGet(nullptr, 16), 0) << "a null buffer only stirs";
    std::uint8_t one = 0;
    EXPECT_NE(CryptRandGet(&one, 0), 0);
}

TEST(CryptRand, EightThreadsAtOnce)
{
    CryptRandInit();
    std::vector<Bytes> results(8 * 50);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &results] {
            for (int i = 0; i < 50; ++i) {
                if (i == 25 && t == 0)
                    CryptRandShutdown(); // the provider may go and come back meanwhile
                results[static_cast<std::size_t>(t * 50 + i)] = draw();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(std::set<Bytes>(results.begin(), results.end()).size(), results.size());
    CryptRandShutdown();
}

TEST(CryptRand, FailingProviderGivesNoBytes)
{
    FailureReset reset;
    CryptRandShutdown();

    // A missing key set is created on the retry.
    oslayer::SetCryptProviderFailureForTesting(oslayer::CryptProviderFailure::AcquireOnce);
    CryptRandInit();
    draw();
    CryptRandShutdown();

    // No provider at all, or one that fails: the draw fails, never weaker bytes.
    for (auto failure : { oslayer::CryptProviderFailure::AcquireAlways, oslayer::CryptProviderFailure::Generate }) {
        oslayer::SetCryptProviderFailureForTesting(failure);
        CryptRandInit();
        std::uint8_t bytes[16] = {};
        EXPECT_EQ(CryptRandGet(bytes, sizeof bytes), 0);
        CryptRandShutdown();
        EXPECT_EQ(CryptRandGet(bytes, sizeof bytes), 0);
    }
    oslayer::SetCryptProviderFailureForTesting(oslayer::CryptProviderFailure::None);
    draw();
}

TEST(CryptProviderStandIn, AcquireGenerateRelease)
{
    FailureReset reset;
    oslayer::HCRYPTPROV provider = 0;
    ASSERT_TRUE(oslayer::CryptAcquireContextW(&provider, nullptr, nullptr, oslayer::PROV_RSA_FULL, 0));
    std::vector<std::uint8_t> large(1 << 20);
    EXPECT_TRUE(oslayer::CryptGenRandom(provider, static_cast<oslayer::DWORD>(large.size()), large.data()));
    EXPECT_NE(std::count(large.begin(), large.end(), 0), static_cast<long>(large.size()));
    EXPECT_TRUE(oslayer::CryptReleaseContext(provider, 0));
    EXPECT_FALSE(oslayer::CryptAcquireContextW(&provider, L"container", nullptr, oslayer::PROV_RSA_FULL, 0));

    oslayer::SetCryptProviderFailureForTesting(oslayer::CryptProviderFailure::AcquireOnce);
    EXPECT_FALSE(oslayer::CryptAcquireContextW(&provider, nullptr, nullptr, oslayer::PROV_RSA_FULL, 0));
    EXPECT_EQ(oslayer::GetLastError(), oslayer::NTE_BAD_KEYSET);
    EXPECT_TRUE(oslayer::CryptAcquireContextW(&provider, nullptr, nullptr, oslayer::PROV_RSA_FULL, oslayer::CRYPT_NEWKEYSET));
}
