// The elevated copy's link to the first copy's page: the first copy's own servers run in this
// test (its local HTTP server on the fixed port 3219, its WebSocket server), the link on a thread
// of its own as in the elevated copy. What the page receives, what is dropped, and to whom the
// link is never made. The test runs on a loopback of its own, so that port 3219 is its alone.

#include "ConnectionTestSupport.h"
#include "helpers/CaseRunner.h"
#include "tests/thinsetup/support/ThinSetupTestSupport.h"

#include "LocalHost/LocalHostServer.h"
#include "LocalHost/WebSocketServer.h"
#include "ThinSetup/controllers/UpdateController.h"
#include "ThinSetup/elevated/RemoteUIController.h"
#include "ThinSetup/services/RESTClients/GetWebSocketAddressServiceClient.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "ThinSetup/services/ThinSetupWebSocketServerConfig.h"
#include "ThinSetup/util/ThinSetupLocalHostServiceConfig.h"
#include "helpers/ChildProcess.h"
#include "helpers/FreshProcess.h"
#include "oslayer/RootVariable.h"
#include "oslayer/TcpTable.h"
#include "services/network/GlobalConnectionStateMonitor.h"
#include "services/settings/SettingsManager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Velmar::ThinSetup;
using ConnectionTest::waitUntil;

namespace {

const QString kNoLink = QStringLiteral("Unable to get Web Socket url.");

QJsonObject json(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

// The first copy's WebSocket configuration, keeping what the elevated copy sends.
class RecordingConfig : public ThinSetupWebSocketServerConfig {
public:
    RecordingConfig() : ThinSetupWebSocketServerConfig(nullptr, QStringLiteral("en_US")) {}

    void onClientConnected() override
    {
        ++clients;
        ThinSetupWebSocketServerConfig::onClientConnected();
    }
    void onPushMessageReceived(QJsonObject message) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            const QString type = message.value(QStringLiteral("type")).toString();
            if (type.startsWith(QStringLiteral("remote-")))
                received.push_back(message);
        }
        ThinSetupWebSocketServerConfig::onPushMessageReceived(message);
    }
    std::vector<QJsonObject> messages()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

    std::atomic<int> clients {0};

private:
    std::mutex mutex;
    std::vector<QJsonObject> received;
};

// The first copy: its WebSocket server and, unless the case answers port 3219 itself, its local
// HTTP server with the setup's routes, both on a thread of their own.
class FirstCopy {
public:
    explicit FirstCopy(bool withHttpServer = true)
    {
        m_thread.start();
        m_config = QSharedPointer<RecordingConfig>::create();
        m_webSocket = new Velmar::LocalHost::WebSocketServer(m_config.data(), m_config);
        m_webSocket->moveToThread(&m_thread);
        QMetaObject::invokeMethod(m_webSocket, "startListenForConnection", Qt::BlockingQueuedConnection);
        if (!withHttpServer)
            return;
        auto http = QSharedPointer<LocalHost::ThinSetupLocalHostServiceConfig>::create(nullptr, nullptr, nullptr);
        m_http = new Velmar::Sdk::LocalHost::LocalHostServer(http.data(), http);
        m_http->moveToThread(&m_thread);
        QMetaObject::invokeMethod(m_http, "startListenForConnection", Qt::BlockingQueuedConnection);
    }
    ~FirstCopy()
    {
        QMetaObject::invokeMethod(
            m_webSocket,
            [this] {
                delete m_http;
                delete m_webSocket;
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    quint16 webSocketPort() const { return Velmar::LocalHost::webSocketServerPort(); }
    RecordingConfig& page() { return *m_config; }

private:
    QThread m_thread;
    QSharedPointer<RecordingConfig> m_config;
    Velmar::LocalHost::WebSocketServer* m_webSocket = nullptr;
    Velmar::Sdk::LocalHost::LocalHostServer* m_http = nullptr;
};

// The elevated copy's link on its own thread, as the application runs it.
class ElevatedLink {
public:
    explicit ElevatedLink(quint16 firstCopyPort = GetWebSocketAddressServiceClient::kFirstCopyPort)
    {
        m_thread.start();
        controller = new RemoteUIController(firstCopyPort);
        controller->moveToThread(&m_thread);
        QObject::connect(
            controller, &RemoteUIController::remoteUIConnected, &m_receiver, [this] { connected = true; },
            Qt::QueuedConnection);
    }
    ~ElevatedLink()
    {
        QMetaObject::invokeMethod(controller, [this] { delete controller; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    void start() { QMetaObject::invokeMethod(controller, "startRemoteUI", Qt::QueuedConnection); }
    bool waitConnected() { return waitUntil([this] { return connected; }); }
    void progress(const ThinSetupInstallationProgress& value)
    {
        QMetaObject::invokeMethod(controller, [this, value] { controller->onReceivedInstallationProgress(value); },
                                  Qt::QueuedConnection);
    }
    void error(const ThinSetupError& value)
    {
        QMetaObject::invokeMethod(
            controller, [this, value] { controller->onReceivedThinSetupController_error(value); },
            Qt::QueuedConnection);
    }
    // As the application does at its single exit point.
    void close()
    {
        QMetaObject::invokeMethod(controller, "closeRemoteUI", Qt::BlockingQueuedConnection);
    }

    RemoteUIController* controller = nullptr;
    bool connected = false;

private:
    QThread m_thread;
    QObject m_receiver;
};

ThinSetupInstallationProgress progressOf(float value)
{
    ThinSetupInstallationProgress progress;
    progress.state = 1;
    progress.progressType = 2;
    progress.value = value;
    return progress;
}

void prepareOnline()
{
    ConnectionTest::prepareConnectedMachine();
    Velmar::Services::Network::GlobalConnectionStateMonitor::init();
}

// A progress value and errors, with and without context entries, as the page receives them: the
// context's files by their bare names, oldest entry first.
TEST(RemoteUILink, ProgressAndErrorsReachTheFirstCopysPage)
{
    prepareOnline();
    FirstCopy first;
    ASSERT_EQ(Velmar::Sdk::LocalHost::listeningPort(), 3219);
    ElevatedLink link;
    link.start();
    ASSERT_TRUE(link.waitConnected());

    link.progress(progressOf(42.5f));
    ThinSetupError copy(ThinSetupError::kFileCopyError);
    copy.code = 5;
    copy.text = QStringLiteral("not sent");
    copy.retryable = 1;
    copy.addContext({QStringLiteral("C:\\build\\ThinSetup\\controllers\\UpdateControllerCopy.cpp"), 120,
                     QStringLiteral("Velmar::ThinSetup::UpdateController::copyFile"), QStringLiteral("Unable to copy.")});
    copy.addContext({QStringLiteral("D:\\src\\PlatformHelpers.cpp"), 7,
                     QStringLiteral("Velmar::ThinSetup::PlatformHelpers::createFolderPath"), QStringLiteral("Denied.")});
    link.error(copy);
    link.error(ThinSetupError(ThinSetupError::kUserCancel));
    ASSERT_TRUE(waitUntil([&] { return first.page().messages().size() == 3; }));

    const std::vector<QJsonObject> expected = {
        json(R"({"type":"remote-ui-progress","state":1,"progress-type":2,"value":42.5})"),
        json(R"({"type":"remote-setup-error","etype":10,"ecode":5,"context":[
                {"file":"UpdateControllerCopy.cpp","line":120,
                 "function":"Velmar::ThinSetup::UpdateController::copyFile","message":"Unable to copy."},
                {"file":"PlatformHelpers.cpp","line":7,
                 "function":"Velmar::ThinSetup::PlatformHelpers::createFolderPath","message":"Denied."}]})"),
        json(R"({"type":"remote-setup-error","etype":24,"ecode":0,"context":[]})"),
    };
    EXPECT_EQ(first.page().messages(), expected);
}

// Nothing is kept for later: a value given before the link is up is never sent, also not once
// the link stands.
TEST(RemoteUILink, AValueBeforeTheConnectionIsDroppedForGood)
{
    prepareOnline();
    FirstCopy first;
    ElevatedLink link;
    link.progress(progressOf(1.0f));
    link.start();
    ASSERT_TRUE(link.waitConnected());
    link.progress(progressOf(2.0f));
    link.progress(progressOf(3.0f));
    ASSERT_TRUE(waitUntil([&] { return first.page().messages().size() == 2; }));
    const std::vector<QJsonObject> messages = first.page().messages();
    EXPECT_EQ(messages[0].value("value").toDouble(), 2.0);
    EXPECT_EQ(messages[1].value("value").toDouble(), 3.0);
}

// A stand-in for the first copy's HTTP port, in this process, answering every request with `body`.
class AddressAnswer {
public:
    AddressAnswer()
    {
        m_server.listen(QHostAddress(QHostAddress::LocalHost), 3219);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                m_received += socket->readAll();
                if (!m_received.contains("\r\n\r\n"))
                    return;
                ++requests;
                m_received.clear();
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                              "Content-Length: "
                              + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
    }
    bool listening() const { return m_server.isListening(); }

    QByteArray body;
    int requests = 0;

private:
    QTcpServer m_server;
    QByteArray m_received;
};

// The link is made only to "ws://127.0.0.1:<port>/" where this same program listens; any other
// answer gets one Warning, one request and no connection.
TEST(RemoteUILink, OnlyAnExactLoopbackAddressOfThisProgramIsLinked)
{
    prepareOnline();
    FirstCopy first(false);
    AddressAnswer answer;
    ASSERT_TRUE(answer.listening());
    const QByteArray port = QByteArray::number(first.webSocketPort());
    const QByteArray nobodyListens = QByteArray::number(VelmarTest::HttpTestServer::closedPort());
    struct Case {
        QByteArray body;
        bool linked;
    };
    const Case cases[] = {
        {"{\"address\":\"ws://127.0.0.1:" + port + "/\"}", true},
        {"", false},
        {"[\"ws://127.0.0.1:" + port + "/\"]", false},
        {"{}", false},
        {"{\"address\":\"ws://localhost:" + port + "/\"}", false},
        {"{\"address\":\"ws://127.0.0.1:" + port + "/page\"}", false},
        {"{\"address\":\"ws://user@127.0.0.1:" + port + "/\"}", false},
        {"{\"address\":\"wss://127.0.0.1:" + port + "/\"}", false},
        {"{\"address\":\"ws://127.0.0.1:" + nobodyListens + "/\"}", false},
    };
    int clients = 0;
    for (const Case& c : cases) {
        answer.body = c.body;
        answer.requests = 0;
        ThinSetupTest::LogRecorder log;
        ElevatedLink link;
        link.start();
        ASSERT_TRUE(waitUntil([&] {
            return log.count(Velmar::Services::LogWarning, kNoLink) == 1
                   || !log.matching({QStringLiteral("Got WebSocket URL: ")}).empty();
        })) << c.body.constData();
        EXPECT_EQ(answer.requests, 1) << c.body.constData();
        if (c.linked) {
            EXPECT_TRUE(link.waitConnected());
            ++clients;
        } else {
            EXPECT_EQ(log.count(Velmar::Services::LogWarning, kNoLink), 1) << c.body.constData();
            EXPECT_FALSE(link.connected);
        }
        EXPECT_EQ(first.page().clients.load(), clients) << c.body.constData();
    }
}

// Another program that answers on port 3219 with this program's true WebSocket address still
// gets no link: the elevated copy's reports go to its own first copy only.
TEST(RemoteUILink, AnotherProgramOnThePortGetsNoLink)
{
    prepareOnline();
    FirstCopy first(false);
    const QString script = QStringLiteral(
        "import http.server, sys\n"
        "body = sys.argv[1].encode()\n"
        "class H(http.server.BaseHTTPRequestHandler):\n"
        "    def do_GET(self):\n"
        "        self.send_response(200)\n"
        "        self.send_header('Content-Length', str(len(body)))\n"
        "        self.end_headers()\n"
        "        self.wfile.write(body)\n"
        "        print('request', flush=True)\n"
        "    def log_message(self, *args):\n"
        "        pass\n"
        "server = http.server.HTTPServer(('127.0.0.1', 3219), H)\n"
        "print('ready', flush=True)\n"
        "server.handle_request()\n");
    QProcess other;
    other.start(QString::fromStdString(ConnectionTest::python3()),
                {QStringLiteral("-c"), script,
                 QStringLiteral("{\"address\":\"ws://127.0.0.1:%1/\"}").arg(first.webSocketPort())});
    ASSERT_TRUE(other.waitForReadyRead(10000));
    ASSERT_EQ(other.readLine().trimmed(), "ready");

    ThinSetupTest::LogRecorder log;
    ElevatedLink link;
    link.start();
    ASSERT_TRUE(waitUntil([&] { return log.count(Velmar::Services::LogWarning, kNoLink) == 1; }));
    // It answered its one request and ended.
    EXPECT_TRUE(other.state() == QProcess::NotRunning || other.waitForFinished(10000));
    EXPECT_EQ(other.readAll().trimmed(), "request");
    EXPECT_FALSE(link.connected);
    EXPECT_EQ(first.page().clients.load(), 0);
}

// Marks a place in this program's file where a copy may differ by a byte and still run.
const char kCopyMark[] = "remoteui-copy-mark-0";

// The first copy runs the program from where it was saved, the elevated copy started through the
// service runs from the service's own copy of it: the same bytes at another path are this program
// and are linked; a copy that differs by one byte, of the same size, is another program and is
// not. The elevated copy is this program's copy in a process of its own (exit 13: linked, 14: no
// link).
TEST(RemoteUILink, ACopyOfThisProgramElsewhereIsLinkedAnotherProgramIsNot)
{
    prepareOnline();
    if (VelmarTest::inFreshProcess()) {
        std::printf("%s\n", kCopyMark); // keeps the mark in the program
        ThinSetupTest::LogRecorder log;
        auto* link = new ElevatedLink(); // never taken down: the process ends as the setup's does
        link->start();
        waitUntil([&] { return link->connected || log.count(Velmar::Services::LogWarning, kNoLink) == 1; });
        std::fflush(stdout);
        ::_exit(link->connected ? 13 : log.count(Velmar::Services::LogWarning, kNoLink) == 1 ? 14 : 3);
    }
    QFile self(QStringLiteral("/proc/self/exe"));
    ASSERT_TRUE(self.open(QIODevice::ReadOnly));
    const QByteArray program = self.readAll();
    const QByteArray mark(kCopyMark);
    const int at = program.indexOf(mark);
    ASSERT_GE(at, 0);
    ASSERT_EQ(program.indexOf(mark, at + 1), -1);
    QByteArray changed = program;
    changed[at + mark.size() - 1] = '1';

    FirstCopy first;
    ASSERT_EQ(Velmar::Sdk::LocalHost::listeningPort(), 3219);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    struct Case {
        const char* what;
        QByteArray bytes;
        int exitCode;
    };
    const Case cases[] = {{"the same bytes", program, 13}, {"one byte changed", changed, 14}};
    int clients = 0;
    for (const Case& c : cases) {
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        QFile copy(folder.filePath(QStringLiteral("VelmarThinSetupInternal.exe")));
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        ASSERT_EQ(copy.write(c.bytes), c.bytes.size());
        copy.close();
        ASSERT_TRUE(copy.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QProcess elevated;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELMAR_TEST_FRESH_PROCESS"), QStringLiteral("1"));
        elevated.setProcessEnvironment(environment);
        elevated.setProcessChannelMode(QProcess::MergedChannels);
        elevated.start(copy.fileName(), {QStringLiteral("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name())});
        ASSERT_TRUE(elevated.waitForFinished(-1)) << c.what;
        const QByteArray output = elevated.readAll();
        ASSERT_EQ(elevated.exitStatus(), QProcess::NormalExit) << c.what << output.constData();
        EXPECT_EQ(elevated.exitCode(), c.exitCode) << c.what << output.constData();
        if (c.exitCode == 13)
            ++clients;
        EXPECT_TRUE(waitUntil([&] { return first.page().clients.load() == clients; })) << c.what;
    }
}

// The first copy's page port reaches the elevated copy on its command line: with 3219 held by
// another listener, the first copy serves from 4219, its elevation command line names that port,
// and the elevated copy parsed from it links to the first copy there. The holder of 3219 is never
// asked.
TEST(RemoteUILink, TheFirstCopysPortIsHandedToTheElevatedCopy)
{
    prepareOnline();
    AddressAnswer holder; // another listener on 3219
    ASSERT_TRUE(holder.listening());
    FirstCopy first;
    ASSERT_EQ(Velmar::Sdk::LocalHost::listeningPort(), 4219);

    // The first copy's elevation launch, with the elevation prompt's launcher recording the
    // command line.
    Velmar::Services::SettingsManager::init(QString());
    QStringList commandLine;
    {
        const auto switches = ThinSetupTest::switches({});
        VelmarInstallDetails details(switches.get());
        details.setLanguage(QStringLiteral("en_US"));
        UpdateController flow(&details, switches.get());
        Velmar::Services::AvailableUpdate update;
        update.version = QStringLiteral("10.6.0.1");
        update.buildType = QStringLiteral("PROD");
        flow.setAvailableUpdate(update);
        flow.elevationLaunchers.serviceInstalled = [](QString&) { return false; };
        flow.elevationLaunchers.throughPrompt = [&commandLine](const QStringList& arguments, int& exitCode) {
            commandLine = arguments;
            exitCode = 0;
            return ThinSetupError(ThinSetupError::kNoError);
        };
        ASSERT_TRUE(flow.performElevatedSetupTasks().isNoError());
        EXPECT_EQ(commandLine.mid(0, commandLine.size() - 1), flow.installArgumentsToCommandline());
    }
    Velmar::Services::SettingsManager::free();
    ASSERT_FALSE(commandLine.isEmpty());
    EXPECT_EQ(commandLine.last(), QStringLiteral("/UIPort:4219"));

    // The elevated copy, as the application makes its link from that command line.
    std::vector<std::string> elevated = {"/Elevated"};
    for (const QString& argument : commandLine)
        elevated.push_back(argument.toStdString());
    const auto elevatedSwitches = ThinSetupTest::switches(elevated);
    ElevatedLink link(GetWebSocketAddressServiceClient::firstCopyPort(elevatedSwitches->value(ThinSetupArgsParser::kUIPort)));
    link.start();
    ASSERT_TRUE(link.waitConnected());
    link.progress(progressOf(7.0f));
    ASSERT_TRUE(waitUntil([&] { return first.page().messages().size() == 1; }));
    EXPECT_EQ(first.page().messages()[0].value("value").toDouble(), 7.0);
    EXPECT_EQ(holder.requests, 0);
}

// Only a plain decimal port is taken from the switch; anything else means 3219.
TEST(RemoteUILink, TheHandedPortIsTakenOnlyWhenItIsAPort)
{
    const std::pair<const char*, quint16> cases[] = {
        {"4219", 4219}, {"65535", 65535}, {"1", 1}, {"", 3219}, {"0", 3219}, {"65536", 3219},
        {"-4219", 3219}, {"+4219", 3219}, {" 4219", 3219}, {"4219x", 3219}, {"0x10", 3219}, {"000004219", 3219},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetWebSocketAddressServiceClient::firstCopyPort(QString::fromLatin1(c.first)), c.second) << c.first;
}

// The elevated copy reports only to the first copy of the account it acts for (root for root's
// own run): the first copy runs here as daemon, this program's same bytes in a process of its
// own, and only a copy acting for daemon links to it.
TEST(RemoteUILink, OnlyTheFirstCopyOfTheRequestersAccountIsLinked)
{
    if (VelmarTest::inFreshProcess()) {
        FirstCopy first; // stays until the case ends this process
        for (;;)
            ::pause();
    }
    prepareOnline();
    const passwd* daemon = ::getpwnam("daemon");
    ASSERT_NE(daemon, nullptr);
    const uid_t daemonUid = daemon->pw_uid;
    const pid_t firstCopy = VelmarTest::startCurrentTestInFreshProcess({}, daemonUid, daemon->pw_gid);
    ASSERT_GT(firstCopy, 0);
    const bool listening = waitUntil([&] {
        std::vector<pid_t> owners;
        return oslayer::GetLoopbackListenerProcessIds(3219, owners)
               && std::find(owners.begin(), owners.end(), firstCopy) != owners.end();
    });
    struct Case {
        const char* what;
        const char* requester; // null: root's own run
        bool linked;
    };
    const std::string daemonNumber = std::to_string(daemonUid);
    const std::string nobodyNumber = std::to_string(VelmarTest::nobodyUid());
    const Case cases[] = {
        {"acting for nobody", nobodyNumber.c_str(), false},
        {"root's own run", nullptr, false},
        {"acting for daemon", daemonNumber.c_str(), true},
    };
    for (const Case& c : cases) {
        if (!listening)
            break;
        if (c.requester)
            ::setenv(oslayer::kRequesterVariable, c.requester, 1);
        else
            ::unsetenv(oslayer::kRequesterVariable);
        ThinSetupTest::LogRecorder log;
        ElevatedLink link;
        link.start();
        EXPECT_TRUE(waitUntil([&] { return link.connected || log.count(Velmar::Services::LogWarning, kNoLink) == 1; }))
            << c.what;
        EXPECT_EQ(link.connected, c.linked) << c.what;
    }
    ::unsetenv(oslayer::kRequesterVariable);
    ::kill(firstCopy, SIGKILL);
    ::waitpid(firstCopy, nullptr, 0);
    ASSERT_TRUE(listening) << "the first copy as daemon did not listen on 3219";
}

// An elevated copy that fails sends its error and ends at once: closing the link at the exit
// point lets the error reach the page before the process is gone. The elevated copy is this
// program again, in a process of its own.
TEST(RemoteUILink, AFailingElevatedCopysErrorArrivesBeforeItEnds)
{
    prepareOnline();
    if (VelmarTest::inFreshProcess()) {
        auto* link = new ElevatedLink(); // never taken down: the process ends as the setup's does
        link->start();
        if (!link->waitConnected())
            ::_exit(3);
        ThinSetupError failed(ThinSetupError::kRegistryWriteError);
        failed.code = 5;
        failed.addContext({QStringLiteral("UpdateControllerRegistration.cpp"), 9, QStringLiteral("register"),
                           QStringLiteral("Unable to write.")});
        link->error(failed);
        link->close();
        ::_exit(13);
    }
    FirstCopy first;
    ASSERT_EQ(Velmar::Sdk::LocalHost::listeningPort(), 3219);
    std::string output;
    ASSERT_EQ(VelmarTest::runCurrentTestInFreshProcess(&output), 13) << output;
    // Delivered to this thread when it arrived; nothing more is waited for.
    QCoreApplication::processEvents();
    const std::vector<QJsonObject> messages = first.page().messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], json(R"({"type":"remote-setup-error","etype":13,"ecode":5,"context":[
        {"file":"UpdateControllerRegistration.cpp","line":9,"function":"register","message":"Unable to write."}]})"));
}

} // namespace

int main(int argc, char** argv)
{
    // Each process is on a loopback of its own (PRIVATE_LOOPBACK), a fresh process of one case on
    // its parent's, where the first copy listens.
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return VelmarTest::runAllTests();
}
