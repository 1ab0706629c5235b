// The cabinet extraction on cabinets that Debian's gcab makes: contents, folders, times and
// attributes, names that would leave the destination, and cancelling.

#include "support/callstack/CabinetExtractor.h"

#include "SymbolFixtures.h"
#include "helpers/TestEnvironment.h"

#include "oslayer/Utf.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <ctime>
#include <algorithm>
#include <functional>

using namespace Yarro::Callstack;
using SymbolFixtures::readFile;
using SymbolFixtures::writeFile;

namespace {

struct Cabinet {
    std::string folder, path;
};

// "a.txt" (written 2020-02-03 04:05:06 local time) and "sub\b.bin" (2019-12-31 23:59:58), with
// MSZIP compression; `patch` may then change the cabinet's bytes.
Cabinet makeCabinet(const std::function<void(std::string&)>& patch = {})
{
    Cabinet cabinet;
    cabinet.folder = VelmarTest::makeTempDir("cab");
    const std::string input = cabinet.folder + "/in";
    ::mkdir(input.c_str(), 0755);
    ::mkdir((input + "/sub").c_str(), 0755);
    writeFile(input + "/a.txt", "hello\n");
    writeFile(input + "/sub/b.bin", std::string(70000, 'x') + "end");
    cabinet.path = cabinet.folder + "/test.cab";
    int rc = -1;
    const std::string log = VelmarTest::runShell("cd '" + input + "' && touch -d '2020-02-03 04:05:06' a.txt"
                                                     + " && touch -d '2019-12-31 23:59:58' sub/b.bin"
                                                     + " && gcab -c -z '" + cabinet.path + "' a.txt sub/b.bin 2>&1",
                                                 &rc);
    EXPECT_EQ(rc, 0) << log;
    if (patch) {
        std::string bytes = readFile(cabinet.path);
        patch(bytes);
        writeFile(cabinet.path, bytes);
    }
    return cabinet;
}

// Sets the attributes of the file entry named `name` (its attributes precede the name).
void setAttributes(std::string& cabinet, const std::string& name, unsigned char attributes)
{
    const size_t at = cabinet.find(name + std::string(1, '\0'));
    ASSERT_NE(at, std::string::npos);
    cabinet[at - 2] = static_cast<char>(attributes);
    cabinet[at - 1] = 0;
}

time_t localTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

bool extract(const Cabinet& cabinet, const std::string& destination, bool cancel = false)
{
    CabinetExtractor extractor;
    if (!extractor.Load())
        return false;
    extractor.SetCancel(cancel);
    return extractor.Extract(oslayer::Utf8ToUtf16(cabinet.path).c_str(), oslayer::Utf8ToUtf16(destination).c_str());
}

} // namespace

TEST(CabinetExtractor, UnpacksContentFoldersTimesAndAttributes)
{
    // a.txt marked read-only, hidden and as a program (the last is no attribute a file keeps).
    const Cabinet cabinet = makeCabinet([](std::string& bytes) { setAttributes(bytes, "a.txt", 0x01 | 0x02 | 0x20 | 0x40); });
    const std::string out = cabinet.folder + "/out"; // made, with no '/' at its end
    ::mkdir(out.c_str(), 0700);
    ASSERT_TRUE(extract(cabinet, out));

    EXPECT_EQ(readFile(out + "/a.txt"), "hello\n");
    EXPECT_EQ(readFile(out + "/sub/b.bin"), std::string(70000, 'x') + "end");
    struct stat a {}, b {};
    ASSERT_EQ(::stat((out + "/a.txt").c_str(), &a), 0);
    ASSERT_EQ(::stat((out + "/sub/b.bin").c_str(), &b), 0);
    EXPECT_EQ(a.st_mtime, localTime(2020, 2, 3, 4, 5, 6));
    EXPECT_EQ(b.st_mtime, localTime(2019, 12, 31, 23, 59, 58));
    EXPECT_EQ(a.st_mode & 0222, 0u) << std::oct << a.st_mode; // read-only
    EXPECT_NE(b.st_mode & S_IWUSR, 0u) << std::oct << b.st_mode;

    // Extracting again over a writable copy rewrites it; the destination may end with '/'.
    ASSERT_EQ(::unlink((out + "/a.txt").c_str()), 0);
    writeFile(out + "/sub/b.bin", "old");
    ASSERT_TRUE(extract(cabinet, out + "/"));
    EXPECT_EQ(readFile(out + "/sub/b.bin"), std::string(70000, 'x') + "end");
}

TEST(CabinetExtractor, NamesThatLeaveTheDestinationAreSkipped)
{
    // "sub\b.bin" becomes "..\xb.bin" (same length): it would land beside the destination.
    const Cabinet cabinet = makeCabinet([](std::string& bytes) {
        const size_t at = bytes.find("sub\\b.bin");
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at, 9, "..\\xb.bin");
    });
    const std::string out = cabinet.folder + "/out";
    ::mkdir(out.c_str(), 0700);
    ASSERT_TRUE(extract(cabinet, out));
    EXPECT_EQ(readFile(out + "/a.txt"), "hello\n");
    struct stat info {};
    EXPECT_NE(::lstat((cabinet.folder + "/xb.bin").c_str(), &info), 0);

    // A link where a folder of the cabinet would be made is not followed.
    const Cabinet plain = makeCabinet();
    const std::string linked = plain.folder + "/linked";
    const std::string elsewhere = plain.folder + "/elsewhere";
    ::mkdir(linked.c_str(), 0700);
    ::mkdir(elsewhere.c_str(), 0700);
    ASSERT_EQ(::symlink(elsewhere.c_str(), (linked + "/sub").c_str()), 0);
    ASSERT_TRUE(extract(plain, linked));
    EXPECT_NE(::lstat((elsewhere + "/b.bin").c_str(), &info), 0);
}

TEST(CabinetExtractor, FailsWithoutContextCabinetOrRoomAndWhenCancelled)
{
    const Cabinet cabinet = makeCabinet();
    const std::string out = cabinet.folder + "/out";
    ::mkdir(out.c_str(), 0700);

    CabinetExtractor unloaded;
    EXPECT_FALSE(unloaded.Extract(oslayer::Utf8ToUtf16(cabinet.path).c_str(), oslayer::Utf8ToUtf16(out).c_str()));
    EXPECT_FALSE(extract(cabinet, out, true));
    struct stat info {};
    EXPECT_NE(::lstat((out + "/a.txt").c_str(), &info), 0);

    writeFile(cabinet.folder + "/not.cab", "MSCF but nothing more");
    EXPECT_FALSE(extract({cabinet.folder, cabinet.folder + "/not.cab"}, out));
    EXPECT_FALSE(extract(cabinet, out + "/missing"));
    EXPECT_FALSE(extract(cabinet, "/" + std::string(CabinetExtractor::kMaxPath, 'd')));
}

// The room a path has: a file whose folder would pass 258 characters is skipped, and a target
// longer than 259 is cut there.
TEST(CabinetExtractor, LongTargetsAreCutAndFilesInFoldersBeyondTheLimitSkipped)
{
    const Cabinet cabinet = makeCabinet();
    // A destination of 255 characters with its '/': "a.txt" ends at 260, "sub/" would reach 259.
    std::string out = cabinet.folder + "/";
    while (out.size() < 255) {
        out += std::string(std::min<size_t>(100, 255 - out.size() - 1), 'd');
        out += '/';
        ASSERT_EQ(::mkdir(out.c_str(), 0700), 0) << out;
    }
    ASSERT_EQ(out.size(), 255u);
    ASSERT_TRUE(extract(cabinet, out));
    EXPECT_EQ(readFile(out + "a.tx"), "hello\n");
    struct stat info {};
    EXPECT_NE(::lstat((out + "a.txt").c_str(), &info), 0);
    EXPECT_NE(::lstat((out + "sub").c_str(), &info), 0);
}
