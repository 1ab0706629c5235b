#pragma once
// A client's payload of a fixed shape, written as a folder tree: mostly incompressible (large
// resource packs, libraries) with thousands of small files (interface resources, translations), in
// two sizes, the same bytes on every run. The benchmarks that install, unpack or copy a client
// build their input from it, so that their figures speak of the same package.

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace VelmarBench {

constexpr int64_t kMiB = 1024 * 1024;

// A fixed-seed generator (xorshift64*): the same package on every run.
class Bytes {
public:
    explicit Bytes(uint64_t seed) : mState(seed * 0x9E3779B97F4A7C15ull | 1) {}
    uint64_t next()
    {
        mState ^= mState >> 12;
        mState ^= mState << 25;
        mState ^= mState >> 27;
        return mState * 0x2545F4914F6CDD1Dull;
    }

private:
    uint64_t mState;
};

// Writes `size` bytes to `path`: random ones, or text of words drawn from a small vocabulary
// (compresses about 3:1, as translations and scripts do).
inline bool writePayloadFile(const std::string& path, int64_t size, bool random, uint64_t seed)
{
    static const char* const kWords[] = {"client", "window", "download", "library", "install", "update",
                                         "\"label\":", "{", "}", "settings", "friend", "store", "game",
                                         "offline", "profile", "=", "\n", "return", "value;", "0x1F"};
    if (!QDir().mkpath(QFileInfo(QString::fromStdString(path)).path()))
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    Bytes bytes(seed);
    std::string chunk;
    for (int64_t left = size; left > 0;) {
        chunk.clear();
        const int64_t want = std::min<int64_t>(left, kMiB);
        if (random) {
            chunk.resize(static_cast<size_t>((want + 7) / 8 * 8));
            for (size_t at = 0; at < chunk.size(); at += 8) {
                const uint64_t value = bytes.next();
                std::memcpy(&chunk[at], &value, 8);
            }
            chunk.resize(static_cast<size_t>(want));
        } else {
            while (static_cast<int64_t>(chunk.size()) < want) {
                chunk += kWords[bytes.next() % (sizeof kWords / sizeof *kWords)];
                chunk += ' ';
            }
            chunk.resize(static_cast<size_t>(want));
        }
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        left -= want;
    }
    return static_cast<bool>(out.flush());
}

// The package sizes: a client's files besides its programs, about 85 % of them incompressible.
struct PayloadShape {
    const char* name;
    std::vector<int64_t> packsMiB; // resource packs (random: already compressed media)
    int libraries;                  // libraries beside the client, 0.5 to 3 MiB (code compresses little)
    int translations;               // 100 to 400 KiB of text each
    int interfaceFiles;             // 1 to 16 KiB images (random) and scripts (text)
    int interfaceFolders;
};

// ~200 MiB in ~3,100 files; ~1 GiB in ~20,000 files, a real client's size.
inline const PayloadShape kShapes[] = {
    {"200MiB", {24, 24, 20, 16, 12, 8}, 40, 60, 3000, 30},
    {"1GiB", {80, 80, 80, 80, 80, 80, 80, 80}, 120, 200, 19600, 100},
};

inline bool addPayload(const std::string& tree, const PayloadShape& shape)
{
    uint64_t seed = 1;
    bool ok = true;
    for (size_t i = 0; i < shape.packsMiB.size(); ++i)
        ok = ok && writePayloadFile(tree + "/resources/pack" + std::to_string(i) + ".pak", shape.packsMiB[i] * kMiB, true, seed++);
    ok = ok && writePayloadFile(tree + "/resources/webengine_resources.pak", 8 * kMiB, false, seed++);
    for (int i = 0; i < shape.libraries; ++i)
        ok = ok && writePayloadFile(tree + "/Module" + std::to_string(i) + ".dll",
                                    kMiB / 2 + (i * 2654435761ll) % (int64_t(5) * kMiB / 2), true, seed++);
    for (int i = 0; i < shape.translations; ++i)
        ok = ok && writePayloadFile(tree + "/locales/l" + std::to_string(i) + ".pak", 100 * 1024 + (i * 7919) % (300 * 1024),
                                    false, seed++);
    for (int i = 0; i < shape.interfaceFiles; ++i) {
        const bool image = i % 2 == 0;
        const std::string path = tree + "/resources/ui/d" + std::to_string(i % shape.interfaceFolders) + "/f" +
                                 std::to_string(i) + (image ? ".png" : ".js");
        ok = ok && writePayloadFile(path, 1024 + (i * 104729ll) % (15 * 1024), image, seed++);
    }
    return ok;
}

} // namespace VelmarBench
