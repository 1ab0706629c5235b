// The curve operations' tables come from the program's memory hooks; this binary supplies a pair
// that can refuse them, so an operation whose table is refused must end failed and leave nothing
// that an export would hand out as a key or a secret.
#include "netlib/CryptMont.h"
#include "netlib/CryptNist.h"
#include "netlib/WexoLib.h"
#include "netlib/WexonetMem.h"
#include "../common/StepToEnd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

std::atomic<std::int32_t> gRefusedTag { 0 };

} // namespace

void* WexonetMemAlloc(std::int32_t size, std::int32_t tag, std::int32_t, void*)
{
    if (size <= 0 || (gRefusedTag != 0 && tag == gRefusedTag))
        return nullptr;
    return std::malloc(static_cast<std::size_t>(size));
}

void WexonetMemFree(void* pointer, std::int32_t, std::int32_t, void*)
{
    std::free(pointer);
}

namespace {

struct RefuseTables {
    explicit RefuseTables(std::int32_t tag) { gRefusedTag = tag; }
    ~RefuseTables() { gRefusedTag = 0; }
};

const std::int32_t kNistTag = WexoLibTag('n', 'i', 's', 't');
const std::int32_t kMontTag = WexoLibTag('m', 'o', 'n', 't');

using NetlibTest::runToEnd;

TEST(CurveTableMemory, RefusedNistTableLeavesNothingToExport)
{
    auto state = std::make_unique<CryptNistState>();
    ASSERT_EQ(CryptNistInit(state.get(), kCryptGroupP256), 0);
    std::uint32_t micro = 0;
    // A finished key first, so a stale outcome would be there to leak.
    ASSERT_EQ(runToEnd([&] { return CryptNistGenerate(state.get(), nullptr, &micro); }), 0);
    std::uint8_t out[65];
    ASSERT_EQ(CryptNistExport(state.get(), nullptr, 0, out, sizeof out), 65);
    CryptNistPoint peer = state->g;
    const std::uint8_t digest[32] = { 1, 2, 3 };
    CryptBigNum signature[2] {};
    {
        RefuseTables refuse(kNistTag);
        EXPECT_EQ(CryptNistCompute(state.get(), &peer, &micro), -1);
        EXPECT_EQ(CryptNistExport(state.get(), nullptr, 1, out, sizeof out), -1);
        EXPECT_EQ(CryptNistGenerate(state.get(), nullptr, &micro), -1);
        EXPECT_EQ(CryptNistExport(state.get(), nullptr, 0, out, sizeof out), -1);
        EXPECT_EQ(CryptNistSign(state.get(), &state->d, digest, sizeof digest, signature, &micro), -1);
        EXPECT_EQ(CryptNistExport(state.get(), nullptr, 0, out, sizeof out), -1);
    }
    // Once memory is there again the same state works.
    EXPECT_EQ(runToEnd([&] { return CryptNistCompute(state.get(), &peer, &micro); }), 0);
    EXPECT_EQ(CryptNistExport(state.get(), nullptr, 1, out, sizeof out), 32);
}

TEST(CurveTableMemory, RefusedMontTableLeavesNothingToExport)
{
    for (const std::int32_t group : { kCryptGroupX25519, kCryptGroupX448 }) {
        SCOPED_TRACE(group);
        auto state = std::make_unique<CryptMontState>();
        ASSERT_EQ(CryptMontInit(state.get(), group), 0);
        std::uint32_t micro = 0;
        ASSERT_EQ(runToEnd([&] { return CryptMontGenerate(state.get(), nullptr, &micro); }), 0);
        std::uint8_t out[56];
        ASSERT_EQ(CryptMontExport(state.get(), nullptr, 0, out, sizeof out), state->size);
        CryptBigNum peer {};
        ASSERT_EQ(CryptMontImport(&peer, out, state->size), 0);
        {
            RefuseTables refuse(kMontTag);
            // The ladder runs over several calls; the table is asked for only at its end.
            EXPECT_EQ(runToEnd([&] { return CryptMontCompute(state.get(), &peer, &micro); }), -1);
            EXPECT_EQ(CryptMontExport(state.get(), nullptr, 0, out, sizeof out), -1);
            EXPECT_EQ(runToEnd([&] { return CryptMontGenerate(state.get(), nullptr, &micro); }), -1);
            EXPECT_EQ(CryptMontExport(state.get(), nullptr, 0, out, sizeof out), -1);
        }
        EXPECT_EQ(runToEnd([&] { return CryptMontCompute(state.get(), &peer, &micro); }), 0);
        EXPECT_EQ(CryptMontExport(state.get(), nullptr, 0, out, sizeof out), state->size);
    }
}

} // namespace
