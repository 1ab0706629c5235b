// SHGetKnownFolderPath: the same folders as the older folder ids, and a test hook that makes the
// function absent.
#include "helpers/TestEnvironment.h"

#include "oslayer/KnownFolders.h"

#include <gtest/gtest.h>

using namespace oslayer;

namespace {

TEST(KnownFolderPath, IdsResolveLikeTheOlderFolderIds)
{
    VelmarTest::ScopedMachineRoot root;
    struct Case {
        const KNOWNFOLDERID* id;
        int csidl;
    };
    const Case cases[] = {
        {&FOLDERID_ProgramData, CSIDL_COMMON_APPDATA},    {&FOLDERID_LocalAppData, CSIDL_LOCAL_APPDATA},
        {&FOLDERID_RoamingAppData, CSIDL_APPDATA},        {&FOLDERID_ProgramFiles, CSIDL_PROGRAM_FILES},
        {&FOLDERID_ProgramFilesX86, CSIDL_PROGRAM_FILESX86},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.csidl);
        std::u16string path;
        ASSERT_EQ(SHGetKnownFolderPath(*c.id, 0, nullptr, path), S_OK);
        std::u16string created;
        ASSERT_EQ(SHGetKnownFolderPath(*c.id, KF_FLAG_CREATE, nullptr, created), S_OK);
        EXPECT_EQ(created, path);
        std::u16string older;
        ASSERT_EQ(SHGetFolderPathW(c.csidl, older), S_OK);
        EXPECT_EQ(path, older);
    }
    const KNOWNFOLDERID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    std::u16string path;
    EXPECT_EQ(SHGetKnownFolderPath(unknown, KF_FLAG_CREATE, nullptr, path), E_INVALIDARG);
}

TEST(KnownFolderPath, TestHookMakesTheFunctionAbsent)
{
    EXPECT_EQ(LookUpSHGetKnownFolderPath(), &SHGetKnownFolderPath);
    SetKnownFolderFunctionAbsentForTest(true);
    EXPECT_EQ(LookUpSHGetKnownFolderPath(), nullptr);
    SetKnownFolderFunctionAbsentForTest(false);
    EXPECT_NE(LookUpSHGetKnownFolderPath(), nullptr);
}

} // namespace
