// The local platform's routes, record and scripted faults, as a network client sees them.

#include "LocalPlatform.h"

#include "helpers/TestEnvironment.h"

#include <QDomDocument>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

using VelmarTest::LocalPlatform;
using Route = LocalPlatform::Route;
using Fault = LocalPlatform::Fault;

namespace {

struct Reply {
    int status = 0; // 0: no answer (yet)
    QByteArray body;
    bool finished = false;
};

// One GET of `pathAndQuery`, waited for at most `timeoutMs`.
Reply get(LocalPlatform& platform, const QString& pathAndQuery, int timeoutMs = 10000,
          const QByteArray& range = QByteArray())
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(platform.server().url(pathAndQuery));
    if (!range.isEmpty())
        request.setRawHeader("Range", range);
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    Reply result;
    result.finished = reply->isFinished();
    if (result.finished) {
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
    }
    reply->abort();
    delete reply;
    return result;
}

class Platform : public ::testing::Test {
protected:
    void SetUp() override
    {
        VelmarTest::PlatformRelease release;
        release.version = QStringLiteral("10.7.0.2");
        release.packagePath = QString::fromStdString(VelmarTest::makeTempDir("platform")) + QStringLiteral("/p.zip");
        QFile file(release.packagePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        package = QByteArray("PK\x03\x04 package bytes ", 20).repeated(100);
        file.write(package);
        file.close();
        platform.setRelease(release);
        ASSERT_TRUE(platform.isListening());
    }

    QString query() const { return QStringLiteral("/autopatch/2/upgradeFrom/1.0.0.0/en_US/PROD?platform=PCWIN"); }

    LocalPlatform platform;
    QByteArray package;
};

// The update answer names the platform's own licence and package; those and nothing else are served.
TEST_F(Platform, ServesTheAnswerLicenceAndPackageAnd404Else)
{
    EXPECT_EQ(platform.updateUrlTemplate(),
              QStringLiteral("http://127.0.0.1:%1/autopatch/2/upgradeFrom/%2/%3/%4?platform=%5&osVersion=%6"
                             "&servicePackVersion=%7&priority=%8")
                  .arg(platform.port())
                  .arg(QStringLiteral("%1"), QStringLiteral("%2"), QStringLiteral("%3"), QStringLiteral("%4"),
                       QStringLiteral("%5"), QStringLiteral("%6"), QStringLiteral("%7")));

    const Reply answer = get(platform, query());
    ASSERT_EQ(answer.status, 200);
    QDomDocument xml;
    ASSERT_TRUE(xml.setContent(answer.body));
    const QDomElement root = xml.documentElement();
    EXPECT_EQ(root.tagName(), QStringLiteral("update"));
    EXPECT_EQ(root.firstChildElement(QStringLiteral("version")).text(), QStringLiteral("10.7.0.2"));
    EXPECT_EQ(root.firstChildElement(QStringLiteral("buildType")).text(), QStringLiteral("PROD"));
    EXPECT_EQ(root.firstChildElement(QStringLiteral("updateRule")).text(), QStringLiteral("REQUIRED"));
    EXPECT_EQ(root.firstChildElement(QStringLiteral("eulaVersion")).text(), QStringLiteral("3"));
    const QUrl eula(root.firstChildElement(QStringLiteral("eulaURL")).text());
    const QUrl download(root.firstChildElement(QStringLiteral("downloadURL")).text());
    EXPECT_EQ(eula.host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(download.port(), platform.port());

    const struct {
        QString path;
        int status;
        QByteArray body;
    } cases[] = {
        {eula.path(), 200, platform.release().eula},
        {download.path(), 200, package},
        {QStringLiteral("/eula/other.html"), 404, {}},
        {QStringLiteral("/package/other.zip"), 404, {}},
        {QStringLiteral("/autopatch/1/x"), 404, {}},
        {QStringLiteral("/"), 404, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const Reply reply = get(platform, c.path);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 200)
            EXPECT_EQ(reply.body, c.body);
    }
    // The package honours a range, for a resumed download.
    const Reply tail = get(platform, download.path(), 10000, "bytes=100-");
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, package.mid(100));

    EXPECT_EQ(platform.requests().size(), 8);
    ASSERT_EQ(platform.requests(Route::Query).size(), 1);
    EXPECT_EQ(platform.requests(Route::Query)[0].target, query().toLatin1());
    EXPECT_EQ(platform.requests(Route::Eula).size(), 2);
    EXPECT_EQ(platform.requests(Route::Package).size(), 3);
}

// A scripted fault holds for its count, then the route answers normally again.
TEST_F(Platform, ScriptedFaultsHoldForTheirCount)
{
    platform.script(Route::Query, Fault::ServerCode, 2);
    platform.script(Route::Package, Fault::NotFound, 1);
    for (int i = 0; i < 2; ++i) {
        const Reply code = get(platform, query());
        EXPECT_EQ(code.status, 404);
        EXPECT_EQ(code.body, QByteArray("<error code=\"10102\"/>"));
    }
    EXPECT_EQ(get(platform, query()).status, 200);
    const QString packagePath = QUrl(platform.packageUrl()).path();
    EXPECT_EQ(get(platform, packagePath).status, 404);
    EXPECT_EQ(get(platform, packagePath).body, package);

    // Slow: the body is sent at a bounded rate but whole.
    platform.script(Route::Package, Fault::Slow);
    EXPECT_EQ(get(platform, packagePath).body, package);
}

TEST_F(Platform, StalledAnswersWaitForTheRelease)
{
    platform.script(Route::Eula, Fault::Stall);
    const QString eulaPath = QUrl(platform.eulaUrl()).path();
    // Held: the client gets nothing while the platform holds it.
    EXPECT_FALSE(get(platform, eulaPath, 300).finished);
    platform.script(Route::Eula, Fault::Stall, 1);
    // Released from another thread once the second request is held: the client's request only
    // starts from this thread's event loop, which must keep running meanwhile.
    bool held = false;
    std::thread releaser([&] {
        held = platform.waitForRequests(2, 20000);
        platform.releaseStalled();
    });
    const Reply released = get(platform, eulaPath, 20000);
    releaser.join();
    EXPECT_TRUE(held);
    EXPECT_EQ(released.status, 200);
    EXPECT_EQ(released.body, platform.release().eula);
}

} // namespace
