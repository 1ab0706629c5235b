// The setup's page routes on a running local HTTP server, asked by curl: the page's files from the
// branding folder, redirects, entity tags, byte ranges, the WebSocket address and the licence, and
// nothing outside the page's folders.

#include "LocalHost/LocalHostServer.h"
#include "LocalHost/WebSocketServer.h"
#include "ThinSetup/controllers/IThinSetupController.h"
#include "thinsetup/support/LicenceFlow.h"
#include "ThinSetup/services/FileSection.h"
#include "ThinSetup/services/MainPageService.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/ThinSetupLocalHostServiceConfig.h"

#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <vector>

using namespace Velmar::ThinSetup;
using Velmar::Sdk::LocalHost::LocalHostServer;
using Velmar::Sdk::LocalHost::RequestInfo;
using Velmar::Sdk::LocalHost::ResponseInfo;

namespace {

using ThinSetupTest::LicenceFlow;

QByteArray patterned(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i % 251);
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A branding folder beside a file the page must never reach, and a server of the setup's
// configuration that serves it.
class PageServer {
public:
    PageServer()
    {
        m_branding = m_dir.path() + QStringLiteral("/branding");
        writeFile(m_branding + QStringLiteral("/setup.json"), "{}");
        writeFile(m_branding + QStringLiteral("/index.html"), "<html>branded</html>");
        writeFile(m_branding + QStringLiteral("/data.bin"), patterned(1000));
        writeFile(m_branding + QStringLiteral("/video/clip.webm"), "webm");
        writeFile(m_dir.path() + QStringLiteral("/secret.html"), "secret");
        QFile::link(m_dir.path() + QStringLiteral("/secret.html"), m_branding + QStringLiteral("/outward.html"));
        m_licence = m_dir.path() + QStringLiteral("/licence.html");
        m_args = { QByteArray("setup"), "/SetupConfig:" + (m_branding + QStringLiteral("/setup.json")).toUtf8() };
        std::vector<char*> argv;
        for (QByteArray& arg : m_args)
            argv.push_back(arg.data());
        m_switches = std::make_unique<ThinSetupArgsParser>(int(argv.size()), argv.data());
        auto config = QSharedPointer<Velmar::ThinSetup::LocalHost::ThinSetupLocalHostServiceConfig>::create(
            nullptr, m_switches.get(), &m_flow);
        m_thread.start();
        m_server = new LocalHostServer(config.data(), config);
        m_server->moveToThread(&m_thread);
        QMetaObject::invokeMethod(m_server, "startListenForConnection", Qt::BlockingQueuedConnection);
    }
    ~PageServer()
    {
        QMetaObject::invokeMethod(m_server, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QString branding() const { return m_branding; }
    QString licence() const { return m_licence; }
    LicenceFlow& flow() { return m_flow; }

private:
    QTemporaryDir m_dir;
    QString m_branding;
    QString m_licence;
    std::vector<QByteArray> m_args;
    std::unique_ptr<ThinSetupArgsParser> m_switches;
    LicenceFlow m_flow;
    QThread m_thread;
    LocalHostServer* m_server = nullptr;
};

struct Answer {
    int status = 0;
    QByteArray head;
    QByteArray body;
    QByteArray header(const QByteArray& name) const
    {
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith(name.toLower() + ":"))
                return line.mid(name.size() + 1).trimmed();
        }
        return {};
    }
};

// curl with the arguments against the path on the setup's port: status, head and body.
Answer curl(const QString& path, QStringList arguments = {})
{
    QProcess process;
    arguments << QStringLiteral("-s") << QStringLiteral("-i") << QStringLiteral("--max-time") << QStringLiteral("10")
              << QStringLiteral("http://127.0.0.1:%1%2").arg(Velmar::Sdk::LocalHost::listeningPort()).arg(path);
    process.start(QStringLiteral("curl"), arguments);
    EXPECT_TRUE(process.waitForFinished(15000));
    const QByteArray all = process.readAllStandardOutput();
    Answer answer;
    const int end = all.indexOf("\r\n\r\n");
    answer.head = end < 0 ? all : all.left(end);
    answer.body = end < 0 ? QByteArray() : all.mid(end + 4);
    answer.status = answer.head.mid(9, 3).toInt();
    return answer;
}

TEST(thinsetup_pageroutes, FoldersAreRedirectedAndTheBrandingFolderServed)
{
    PageServer server;
    const Answer root = curl(QStringLiteral("/static/thinsetup"));
    EXPECT_EQ(root.status, 302);
    EXPECT_EQ(root.header("Location"), "/static/thinsetup/");
    EXPECT_EQ(curl(QStringLiteral("/STATIC/ThinSetup/video")).header("Location"), "/STATIC/ThinSetup/video/");
    const Answer index = curl(QStringLiteral("/static/thinsetup/"));
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.body, "<html>branded</html>");
    EXPECT_EQ(index.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(index.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(curl(QStringLiteral("/static/thinsetup/video/clip.webm")).header("Content-Type"), "video/webm");
    // Not in the table: no Content-Type line at all.
    const Answer data = curl(QStringLiteral("/static/thinsetup/data.bin"));
    EXPECT_EQ(data.body, patterned(1000));
    EXPECT_EQ(data.header("Content-Type"), "");
    const Answer missing = curl(QStringLiteral("/static/thinsetup/none.js"));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "<html><body><h1>404 Not Found</h1></body></html>");
}

TEST(thinsetup_pageroutes, EntityTagsAnswerNotModified)
{
    PageServer server;
    const Answer first = curl(QStringLiteral("/static/thinsetup/index.html"));
    const QByteArray tag = first.header("ETag");
    ASSERT_EQ(tag.size(), 34);
    const Answer again = curl(QStringLiteral("/static/thinsetup/index.html"),
                              { QStringLiteral("-H"), QStringLiteral("If-None-Match: ") + QString::fromLatin1(tag) });
    EXPECT_EQ(again.status, 304);
    EXPECT_TRUE(again.body.isEmpty());
    EXPECT_EQ(again.header("ETag"), "");
    EXPECT_EQ(again.header("Content-Length"), "");
    EXPECT_EQ(curl(QStringLiteral("/static/thinsetup/index.html"), { QStringLiteral("-H"), QStringLiteral("If-None-Match: \"other\"") }).status,
              200);
}

TEST(thinsetup_pageroutes, ByteRangesOfAThousandByteFile)
{
    PageServer server;
    const QByteArray whole = patterned(1000);
    const QString path = QStringLiteral("/static/thinsetup/data.bin");
    const struct {
        const char* range;
        int status;
        const char* contentRange;
        int from;
        int count;
    } cases[] = {
        { "0-99", 206, "bytes 0-99/1000", 0, 100 },
        { "900-", 206, "bytes 900-999/1000", 900, 100 },
        { "500-5000", 206, "bytes 500-999/1000", 500, 500 },
        { "999-999", 206, "bytes 999-999/1000", 999, 1 },
        { "200-100", 206, "bytes 200-999/1000", 200, 800 },
        // The last 100 bytes, not the first 101.
        { "-100", 206, "bytes 900-999/1000", 900, 100 },
        { "-5000", 206, "bytes 0-999/1000", 0, 1000 },
        // Nothing of the file in the range: 416, not an empty 206.
        { "1000-", 416, "bytes */1000", 0, 0 },
        { "-0", 416, "bytes */1000", 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        const Answer answer = curl(path, { QStringLiteral("-r"), QString::fromLatin1(c.range) });
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.header("Content-Range"), c.contentRange);
        EXPECT_EQ(answer.body, whole.mid(c.from, c.count));
        EXPECT_EQ(answer.header("Content-Length").toInt(), c.count);
    }
    const QByteArray tag = curl(path).header("ETag");
    const Answer matching = curl(path, { QStringLiteral("-r"), QStringLiteral("0-9"), QStringLiteral("-H"),
                                         QStringLiteral("If-Range: ") + QString::fromLatin1(tag) });
    EXPECT_EQ(matching.status, 206);
    const Answer stale = curl(path, { QStringLiteral("-r"), QStringLiteral("0-9"), QStringLiteral("-H"),
                                      QStringLiteral("If-Range: \"stale\"") });
    EXPECT_EQ(stale.status, 200);
    EXPECT_EQ(stale.body, whole);
}

// Every way out of the page's folders is a 404, and the page is still served after each.
TEST(thinsetup_pageroutes, NothingOutsideThePageFoldersIsServed)
{
    PageServer server;
    for (const char* path : { "/static/thinsetup/../secret.html", "/static/thinsetup/%2e%2e/secret.html",
                              "/static/thinsetup/..%2fsecret.html", "/static/thinsetup/%5c..%5csecret.html",
                              "/static/thinsetup/..%5csecret.html", "/static/thinsetup/outward.html",
                              "/static/thinsetup/index.html%00.png", "absolute", "/static/thinsetup/" }) {
        SCOPED_TRACE(path);
        // The secret's own absolute path after the prefix.
        const QString asked = QByteArray(path) == "absolute"
            ? QStringLiteral("/static/thinsetup/") + QFileInfo(server.branding()).absolutePath() + QStringLiteral("/secret.html")
            : QString::fromLatin1(path);
        const Answer answer = curl(asked, { QStringLiteral("--path-as-is") });
        if (QByteArray(path).endsWith("thinsetup/")) {
            EXPECT_EQ(answer.status, 200);
            continue;
        }
        EXPECT_EQ(answer.status, 404);
        EXPECT_FALSE(answer.body.contains("secret"));
        EXPECT_FALSE(answer.body.contains("root:"));
    }
}

TEST(thinsetup_pageroutes, TheLicenceComesWithoutScripts)
{
    PageServer server;
    EXPECT_EQ(curl(QStringLiteral("/getEula")).status, 404);
    const QByteArray licence = "<html><script>alert(1)</script>Licence</html>";
    writeFile(server.licence(), licence);
    server.flow().setLicence(server.licence());
    const Answer answer = curl(QStringLiteral("/GETEULA"));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, licence);
    EXPECT_EQ(answer.header("Content-Type"), "text/html");
    EXPECT_EQ(answer.header("Content-Security-Policy"), "script-src 'none'; object-src 'none'");
}

class WebSocketConfig : public Velmar::LocalHost::IWebSocketServerConfig {
public:
    quint16 port() override { return 3229; }
    QString name() override { return QStringLiteral("test"); }
    int enabled() override { return 1; }
};

TEST(thinsetup_pageroutes, TheWebSocketAddressNamesThePortInUse)
{
    PageServer server;
    const Answer none = curl(QStringLiteral("/getWebSocketAddress"));
    EXPECT_EQ(none.status, 500);
    EXPECT_EQ(none.body, "{\n    \"error\": \"Unable to retrieve websocket server configuration\"\n}\n");
    QTcpServer held;
    held.listen(QHostAddress(QHostAddress::LocalHost), 3229);
    auto config = QSharedPointer<WebSocketConfig>::create();
    {
        Velmar::LocalHost::WebSocketServer sockets(config.data(), config);
        sockets.startListenForConnection();
        const Answer answer = curl(QStringLiteral("/getWebSocketAddress"));
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "{\n    \"address\": \"ws://127.0.0.1:4229/\"\n}\n");
    }
    EXPECT_EQ(curl(QStringLiteral("/getWebSocketAddress")).status, 500);
}

// Built-in files: served as stored, tagged with the service's salt, so every start of the program
// tags them afresh; a file on disk keeps its tag while it keeps its time.
TEST(thinsetup_pageroutes, BuiltInTagsChangeWithEveryStartDiskTagsStay)
{
    QTemporaryDir dir;
    writeFile(dir.path() + QStringLiteral("/ThinSetupStrings_de_DE.xml"), "from disk");
    const QStringList roots = { dir.path() + QLatin1Char('/'), QStringLiteral(":/Resources/lang") };
    Velmar::ThinSetup::LocalHost::MainPageService first(nullptr, QStringLiteral("/static/thinsetup"), roots);
    Velmar::ThinSetup::LocalHost::MainPageService second(nullptr, QStringLiteral("/static/thinsetup"), roots);
    auto get = [](Velmar::ThinSetup::LocalHost::MainPageService& service, const char* path) {
        RequestInfo request;
        request.method = QStringLiteral("GET");
        request.url = QUrl(QString::fromLatin1(path));
        return service.process(request);
    };
    const ResponseInfo builtIn = get(first, "/static/thinsetup/ThinSetupStrings_en_US.xml");
    ASSERT_EQ(builtIn.status, 200);
    QFile source(qEnvironmentVariable("VELMAR_SOURCE_DIR") + QStringLiteral("/ThinSetup/Resources/lang/ThinSetupStrings_en_US.xml"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    EXPECT_EQ(builtIn.bodyDevice->readAll(), source.readAll());
    EXPECT_NE(builtIn.headers.value(QStringLiteral("ETag")),
              get(second, "/static/thinsetup/ThinSetupStrings_en_US.xml").headers.value(QStringLiteral("ETag")));
    const ResponseInfo fromDisk = get(first, "/static/thinsetup/ThinSetupStrings_de_DE.xml");
    EXPECT_EQ(fromDisk.bodyDevice->readAll(), "from disk");
    EXPECT_EQ(fromDisk.headers.value(QStringLiteral("ETag")),
              get(second, "/static/thinsetup/ThinSetupStrings_de_DE.xml").headers.value(QStringLiteral("ETag")));
}

TEST(thinsetup_pageroutes, FileSectionReadsItsRangeOnly)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/f.bin");
    writeFile(path, patterned(1000));
    Velmar::ThinSetup::LocalHost::FileSection section(path, 990, 50);
    EXPECT_EQ(section.size(), 10);
    EXPECT_FALSE(section.open(QIODevice::ReadWrite));
    ASSERT_TRUE(section.open(QIODevice::ReadOnly));
    EXPECT_EQ(section.bytesAvailable(), 10);
    EXPECT_EQ(section.read(4), patterned(1000).mid(990, 4));
    EXPECT_EQ(section.pos(), 4);
    EXPECT_FALSE(section.seek(10));
    EXPECT_TRUE(section.seek(9));
    EXPECT_EQ(section.readAll(), patterned(1000).mid(999, 1));
    EXPECT_TRUE(section.atEnd());
    EXPECT_EQ(section.write("x", 1), -1);
    Velmar::ThinSetup::LocalHost::FileSection empty(path, 1000, 10);
    EXPECT_EQ(empty.size(), 0);
    EXPECT_FALSE(empty.open(QIODevice::ReadOnly));
}

} // namespace
