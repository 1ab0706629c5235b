// The flag file as both roles read it, and whether a process may do privileged work itself.

#include "RestrictedAccessTestSupport.h"

#include "services/restrictedaccessmode/RestrictedAccessModeServer.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include "oslayer/MachineRoot.h"
#include "oslayer/Token.h"
#include "tests/helpers/ChildProcess.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace RestrictedAccessTest;
using Velmar::Services::LogDebug;
using Velmar::Services::LogError;

namespace {

struct FlagCase {
    const char* name;
    bool present;
    std::string content;
    bool expectOn;
    const char* expectedError; // besides the line that the load failed; null: the load worked
};

const char kNoEquals[] =
    "Failed to read Restricted Access Mode file, could not find '=' or '=' is at the end of file";
const char kParse[] = "Failed to parse Restricted Access Mode file data";

const FlagCase kFlagCases[] = {
    {"enabled", true, "restrictedaccessmode=enabled", true, nullptr},
    {"disabled", true, "restrictedaccessmode=disabled", false, nullptr},
    {"line end", true, "restrictedaccessmode=enabled\n", false, kParse},
    {"trailing blank", true, "restrictedaccessmode=enabled ", false, kParse},
    {"key in other case", true, "RestrictedAccessMode=enabled", false, kParse},
    {"nothing after =", true, "restrictedaccessmode=", false, kNoEquals},
    {"empty", true, "", false, kNoEquals},
    {"second =", true, "restrictedaccessmode=disabled=", false, kParse},
    {"value in other case", true, "restrictedaccessmode=Enabled", false, kParse},
    {"1 MB value", true, "restrictedaccessmode=" + std::string(1 << 20, 'e'), false, kParse},
    {"1 MB without =", true, std::string(1 << 20, 'e'), false, kNoEquals},
};

} // namespace

TEST(RestrictedAccessFlagFile, ReadsExactlyTheTwoTexts)
{
    for (const FlagCase& c : kFlagCases) {
        SCOPED_TRACE(c.name);
        VelmarTest::ScopedMachineRoot root;
        ASSERT_TRUE(oslayer::CreateDirectories(root.at("C/ProgramData/Velmar")));
        std::ofstream(flagFile(root), std::ios::binary) << c.content;
        LogRecorder recorder;
        RestrictedAccessModeServer role;
        EXPECT_EQ(role.getRestrictedAccessMode(), c.expectOn);
        const Entries entries = recorder.take();
        if (c.expectedError) {
            EXPECT_TRUE(logged(entries, LogError, c.expectedError));
            EXPECT_TRUE(logged(entries, LogError, "loadRestrictedAccessModeFile failed, initializing to disabled"));
            EXPECT_EQ(entries.size(), 2u);
        } else {
            EXPECT_TRUE(entries.empty());
        }
    }
}

TEST(RestrictedAccessFlagFile, MissingFileMeansOffWithTwoLines)
{
    VelmarTest::ScopedMachineRoot root;
    LogRecorder recorder;
    RestrictedAccessModeServer role;
    EXPECT_FALSE(role.getRestrictedAccessMode());
    const Entries entries = recorder.take();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], std::make_pair(LogDebug, QStringLiteral("Failed to open Restricted Access Mode file")));
    EXPECT_EQ(entries[1],
              std::make_pair(LogError, QStringLiteral("loadRestrictedAccessModeFile failed, initializing to disabled")));
}

TEST(RestrictedAccessService, WithoutRoleObjectAnswersFalse)
{
    LogRecorder recorder;
    RestrictedAccessModeService service(nullptr);
    EXPECT_TRUE(logged(recorder.take(), LogError, "mRestrictedAccessMode is invalid"));
    EXPECT_FALSE(service.getRestrictedAccessMode());
    EXPECT_FALSE(service.enableRestrictedAccessMode());
    EXPECT_FALSE(service.disableRestrictedAccessMode());
    EXPECT_FALSE(service.isExecutingRestrictedAccessMode());
    EXPECT_TRUE(service.currentProcessHasPermissions());
}

// Mode × elevated (root), limited by UAC (root with the limited token type) and plain (nobody).
TEST(RestrictedAccessService, CurrentProcessHasPermissionsMatrix)
{
    VelmarTest::ScopedMachineRoot root;
    RestrictedAccessModeServer role;
    RestrictedAccessModeService service(&role);
    for (const bool modeOn : {false, true}) {
        SCOPED_TRACE(modeOn ? "mode on" : "mode off");
        service.setRestrictedAccessMode(modeOn);
        EXPECT_TRUE(service.currentProcessHasPermissions());

        oslayer::SetLimitedElevationTypeForTest(true);
        LogRecorder recorder;
        EXPECT_EQ(service.currentProcessHasPermissions(), !modeOn);
        // The token is asked whatever the mode.
        EXPECT_TRUE(logged(recorder.take(), Velmar::Services::LogEvent,
                           "Process can be elevated but is currently limited by UAC."));
        oslayer::SetLimitedElevationTypeForTest(false);

        const int plain = VelmarTest::runAsNobody([&] { return service.currentProcessHasPermissions() ? 1 : 0; });
        EXPECT_EQ(plain, modeOn ? 0 : 1);
    }
}
