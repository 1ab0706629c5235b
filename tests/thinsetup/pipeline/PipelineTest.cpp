// The staged-update road from the decision to staged data: a package served on loopback is
// downloaded to the staged zip's path, unpacked into the Staged folder and recorded; the next
// decision uses the staged data, or, when the package's client is of another version, fails with
// the verification's error without asking for the package again.

#include "StagedTestSupport.h"

#include "ThinSetup/controllers/UpdateDownloadController.h"
#include "ThinSetup/controllers/UpdateUnpackController.h"
#include "helpers/HttpTestServer.h"
#include "helpers/ZipMaker.h"
#include "services/downloader/CRCMap.h"
#include "services/downloader/CRCMapFactory.h"
#include "services/settings/SettingsManager.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using StagedTest::kTarget;
using StagedTest::Machine;
using Velmar::ThinSetup::ThinSetupError;
using Velmar::ThinSetup::UpdateDownloadController;
using Velmar::ThinSetup::UpdateUnpackController;

namespace {

class Settings {
public:
    Settings() { Velmar::Services::SettingsManager::init(QString()); }
    ~Settings() { Velmar::Services::SettingsManager::free(); }
};

std::string makePackage(const char* client)
{
    const std::string zip = VelmarTest::makeTempDir("package") + "/package.zip";
    VelmarTest::ZipMember executable;
    executable.name = "Velmar.exe";
    executable.data = VelmarTest::readWholeFile(client);
    const std::vector<VelmarTest::ZipMember> members = {
        executable,
        VelmarTest::zipMember("data/sub/file.dat", "random", 40000),
        VelmarTest::zipMember("readme.txt", "text", 300, 0),
        VelmarTest::zipMember("empty.bin"),
    };
    EXPECT_TRUE(VelmarTest::makeZip(zip, members));
    return zip;
}

} // namespace

TEST(Pipeline, DownloadedPackageBecomesStagedData)
{
    for (const char* client : {TARGET_VERSION_PROGRAM, OTHER_VERSION_PROGRAM}) {
        const bool good = client == std::string(TARGET_VERSION_PROGRAM);
        SCOPED_TRACE(good ? "client of the target version" : "client of another version");
        Machine machine({"/Handoff"});
        Settings settings;
        const std::string package = makePackage(client);
        VelmarTest::HttpTestServer server;
        VelmarTest::HttpResponse served;
        served.body = VelmarTest::readWholeFile(package);
        server.route("GET", "/VelmarUpdate.zip", served);
        Velmar::Services::AvailableUpdate update;
        update.version = kTarget;
        update.downloadURL = server.url("/VelmarUpdate.zip").toString();
        machine.controller().setAvailableUpdate(update);

        ThinSetupError error;
        ASSERT_EQ(machine.controller().determineUpdateType(error), 3);
        const QString zip = machine.controller().stagedZipPath;
        EXPECT_EQ(zip, machine.selfUpdate() + "/VelmarUpdate_10_5_86_45038.zip");
        QDir().mkpath(machine.selfUpdate());

        UpdateDownloadController downloads(machine.details());
        QSignalSpy downloaded(&downloads, &UpdateDownloadController::fileDownloadComplete);
        QSignalSpy downloadFailed(&downloads, &UpdateDownloadController::fileDownloadFailed);
        ASSERT_TRUE(downloads.startFileDownload(update.downloadURL, zip, true));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !downloaded.isEmpty() || !downloadFailed.isEmpty(); }, 30000));
        ASSERT_EQ(downloaded.size(), 1);
        machine.controller().setStagedZipVersion(kTarget);

        ASSERT_TRUE(machine.controller().updateUnpackStart().isNoError());
        UpdateUnpackController unpacker(machine.details());
        QSignalSpy unpacked(&unpacker, &UpdateUnpackController::updateUnpackComplete);
        QSignalSpy unpackFailed(&unpacker, &UpdateUnpackController::updateUnpackError);
        unpacker.startUnpackStagedUpdateZip(zip, kTarget);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !unpacked.isEmpty() || !unpackFailed.isEmpty(); }, 30000));
        ASSERT_EQ(unpacked.size(), 1);
        ASSERT_TRUE(machine.controller().updateUnpackComplete(kTarget, unpacker.getUnpackedFiles()).isNoError());
        EXPECT_FALSE(StagedTest::exists(zip));

        // The Staged folder holds what unzip makes of the package, and the map what python reads.
        const std::string reference = VelmarTest::makeTempDir("unzipped");
        int code = -1;
        VelmarTest::runShell("unzip -q -d '" + reference + "' '" + package + "' && diff -r '" + reference + "' '"
                                 + machine.staged().toStdString() + "'",
                             &code);
        EXPECT_EQ(code, 0);
        auto* factory = Velmar::Downloader::CRCMapFactory::instance();
        Velmar::Downloader::CRCMap* map = factory->getCRCMap(machine.selfUpdate() + "/map.crc");
        ASSERT_TRUE(map->Load());
        const auto infos = VelmarTest::pythonInfoList(package);
        EXPECT_EQ(map->GetAllKeys().size(), static_cast<int>(infos.size()));
        for (const auto& info : infos) {
            EXPECT_EQ(map->GetCRC(info.name).crc, info.crc) << info.name.toStdString();
            EXPECT_EQ(map->GetCRC(info.name).size, info.uncompressedSize) << info.name.toStdString();
        }
        factory->releaseCRCMap(map);

        EXPECT_EQ(machine.controller().determineUpdateType(error), good ? 1 : -1);
        if (!good) {
            EXPECT_EQ(error.type, ThinSetupError::kUpdateDataError);
            ASSERT_FALSE(error.contexts.isEmpty());
            EXPECT_TRUE(error.contexts.first()->message.startsWith("Staged update file does not match target version: "));
        }
        EXPECT_EQ(server.requests().size(), 1);
    }
}
