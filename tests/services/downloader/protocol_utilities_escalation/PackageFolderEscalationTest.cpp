// A package folder made by root's service for an ordinary caller, with the access the restricted
// access mode asks for.

#include "ServiceDoubleSupport.h"

#include "services/downloader/ContentDownloadError.h"
#include "services/downloader/source/protocols/ContentProtocolUtilities.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include "oslayer/MachineRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

using namespace Velmar::Downloader;
using namespace EscalationTest;

namespace {

const QString kName = QStringLiteral("Velmar Client Service");
const QString kUsersMayStart = QStringLiteral("D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;CCLCSWLORC;;;WD)(A;;RPWPCR;;;BU)");

struct stat statOf(const std::string& path)
{
    struct stat info {};
    info.st_uid = 12345;
    ::stat(path.c_str(), &info);
    return info;
}

TEST(PackageFolderEscalation, DISABLED_CreateAsCaller)
{
    int command = -1;
    int system = -1;
    const bool refused = std::getenv("REFUSED") != nullptr;
    const int result =
        ContentProtocolUtilities::CreateDirectoryAllAccess(QString::fromUtf8(std::getenv("TARGET")), &command, &system);
    if (refused) {
        EXPECT_NE(result, 0);
        EXPECT_EQ(command, 11);
        EXPECT_EQ(system, 5);
        return;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(command, 0);
    EXPECT_EQ(system, 0);
}

// Root opens a package folder to every account only in the game library, whose content every
// account's client shares; anywhere else the caller's own rights decide, and an ordinary caller
// may not make a folder at the top of the drive.
TEST(PackageFolderEscalation, AnOrdinaryCallerGetsAFolderOpenToEveryoneOnlyInTheGameLibrary)
{
    ServiceMachine machine;
    machine.registerDouble(kName, {}, kUsersMayStart);
    const char* const library = "C:\\Program Files (x86)\\Velmar Games\\Pkg\\Data";
    ASSERT_NE(statOf(oslayer::MapWindowsPath("C:\\")).st_uid, 12345u);

    EXPECT_EQ(runCaseAsNobody("PackageFolderEscalation.DISABLED_CreateAsCaller", {std::string("TARGET=") + library}), 0);
    const struct stat made = statOf(oslayer::MapWindowsPath(library));
    EXPECT_TRUE(S_ISDIR(made.st_mode));
    EXPECT_EQ(made.st_uid, 0u); // the service made it, not the caller
    EXPECT_EQ(made.st_mode & 0777, 0777u);

    EXPECT_EQ(runCaseAsNobody("PackageFolderEscalation.DISABLED_CreateAsCaller",
                              {"TARGET=C:\\Games\\Pkg\\Data", "REFUSED=1"}),
              0);
    EXPECT_EQ(statOf(oslayer::MapWindowsPath("C:\\Games")).st_uid, 12345u) << "nothing made";
}

TEST(PackageFolderEscalation, RestrictedModeLeavesTheFolderToItsParent)
{
    ServiceMachine machine;
    machine.root().setRestrictedAccessMode(true);
    machine.registerDouble(kName, {}, kUsersMayStart);
    RestrictedAccessModeService::createRestrictedAccessModeClient();
    ASSERT_NE(RestrictedAccessModeService::instance(), nullptr);
    ASSERT_TRUE(RestrictedAccessModeService::instance()->getRestrictedAccessMode());

    const std::string parent = oslayer::MapWindowsPath("C:\\Games");
    ::mkdir(parent.c_str(), 0755);
    EXPECT_EQ(ContentProtocolUtilities::CreateDirectoryAllAccess(QStringLiteral("C:\\Games\\Locked")), 0);
    const struct stat made = statOf(oslayer::MapWindowsPath("C:\\Games\\Locked"));
    EXPECT_TRUE(S_ISDIR(made.st_mode));
    EXPECT_EQ(made.st_uid, 0u);
    EXPECT_EQ(made.st_mode & 0002, 0u); // no full access for everyone: only what the parent passes on
}

} // namespace
