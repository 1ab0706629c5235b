#pragma once
// The common ground of the package protocol tests that run whole transfers: the debug, download
// and unpack services up on a fresh machine, a work and an unpack folder, the package's path with
// a local range server for it, and protocols made for the package and registered on their own
// thread. Tests that want the synchronous range sessions add them (ScopedRangeSessions).

#include "DownloaderTestSupport.h"
#include "PackageProtocolTestSupport.h"
#include "PackageTestOwner.h"

#include "services/debug/DebugService.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/source/io/UnpackService.h"
#include "services/downloader/source/protocols/ContentProtocols.h"

#include "tests/helpers/HttpTestServer.h"
#include "tests/helpers/ZipMaker.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace DownloaderTest {

class PackageServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestTest::prepareMachine();
        RestTest::resetNetworkSettings();
        Velmar::Services::DebugService::init();
        Velmar::Downloader::DownloadService::init();
        Velmar::Downloader::UnpackService::init();
        work = dir.filePath("work") + "/";
        unpack = dir.filePath("unpack") + "/";
        QDir().mkpath(work);
        zip = dir.filePath("Game.zip").toStdString();
    }
    void TearDown() override
    {
        Velmar::Downloader::DownloadService::setSessionFactoryForTesting({});
        Velmar::Downloader::UnpackService::release();
        Velmar::Downloader::DownloadService::release();
    }

    // Serves the package by range, or through `handler`.
    void servePackage(VelmarTest::HttpTestServer::Handler handler = {})
    {
        server.route("GET", "/Game.zip",
                     handler ? handler
                             : VelmarTest::rangeHandler(VelmarTest::BodySource::file(QString::fromStdString(zip))));
    }
    QString url() const { return server.url("/Game.zip").toString(); }

    // A protocol for the package into the work folder; `configure` runs before it is registered and
    // handed to its thread.
    OpenPackageProtocol* makeProtocol(const std::function<void(OpenPackageProtocol*)>& configure = {})
    {
        auto* protocol = new OpenPackageProtocol(QStringLiteral("Game"), work);
        protocol->setGameTitle(QStringLiteral("Game"));
        protocol->SetCrcMapKey(QStringLiteral("game"));
        protocol->SetSkipElevatedFolderCreation(true);
        if (configure)
            configure(protocol);
        Velmar::Downloader::ContentProtocols::RegisterProtocol(protocol);
        onProtocolThread(protocol, [] {});
        return protocol;
    }

    // Installs the served package into the unpack folder with `protocol` until it finishes, then
    // destroys the protocol.
    void installToTheEnd(OpenPackageProtocol* protocol)
    {
        PackageTestOwner owner(protocol);
        owner.install(url(), unpack);
        ASSERT_TRUE(owner.waitFor("Finished", 120000)) << owner.log().events().join(',').toStdString();
        destroyProtocol(protocol);
    }

    QTemporaryDir dir;
    QString work;
    QString unpack;
    std::string zip;
    std::vector<VelmarTest::TreeRecord> manifest;
    VelmarTest::HttpTestServer server;
};

} // namespace DownloaderTest
