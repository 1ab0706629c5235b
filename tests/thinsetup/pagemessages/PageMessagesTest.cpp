// The setup's messages on the local WebSocket: the UI-state, branding and localization messages
// built from page data the test makes, the language files, the page's actions and the elevated
// copy's reports, and the order of messages a connecting page receives.

#include "LocalHost/WebSocketServer.h"
#include "ThinSetup/services/ThinSetupPageMessages.h"
#include "ThinSetup/services/ThinSetupWebSocketServerConfig.h"
#include "ThinSetup/util/ThinSetupUIController.h"

#include "SettingsTestSupport.h"

#include "services/platform/PlatformServiceDesktop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTranslator>
#include <QWebSocket>

#include <vector>

using namespace Velmar::ThinSetup;
using State = ThinSetupUIControllerState;

namespace {

QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

ThinSetupUIPageData inState(State::value state)
{
    ThinSetupUIPageData data;
    data.state = state;
    return data;
}

TEST(thinsetup_pagemessages, EveryUIStateHasItsPage)
{
    const std::pair<State::value, const char*> pages[] = {
        { State::kInvalid, "page-unknown" },
        { State::kError, "page-error" },
        { State::kCanceled, "page-unknown" },
        { State::kReadyToStart, "page-unknown" },
        { State::kDisplayStartingScreen, "page-starting" },
        { State::kDisplaySplashScreen, "page-splash" },
        { State::kDisplayInstallationOptions, "page-installoptions" },
        { State::kDisplayUpdateOptions, "page-mandatoryupdateoptions" },
        { State::kDisplayUpdateEula, "page-eula" },
        { State::kDisplayInstallationBusy, "page-install-busy" },
        { State::kDisplayInstallationProgress, "page-install-progress" },
        { State::kDisplayInstallationComplete, "page-install-complete" },
        { State::kDisplayCancellationWarning, "page-cancellation-warning" },
        { State::kCompleted, "page-unknown" },
    };
    for (const auto& page : pages) {
        const QJsonObject message = buildUIStateMessage(inState(page.first), nullptr, nullptr);
        EXPECT_EQ(message.value("type").toString(), "ui-state");
        EXPECT_EQ(message.value("pageId").toString(), page.second) << State(page.first).toString().toStdString();
    }
    // Pages without keys of their own carry just the two.
    EXPECT_EQ(buildUIStateMessage(inState(State::kCompleted), nullptr, nullptr),
              json(R"({"type":"ui-state","pageId":"page-unknown"})"));
    EXPECT_EQ(buildUIStateMessage(inState(State::kDisplayUpdateEula), nullptr, nullptr),
              json(R"({"type":"ui-state","pageId":"page-eula","installoptions":{"eulaUrl":"/getEula"}})"));
    EXPECT_EQ(buildUIStateMessage(inState(State::kDisplaySplashScreen), nullptr, nullptr),
              json(R"({"type":"ui-state","pageId":"page-splash","installedVersion":""})"));
}

TEST(thinsetup_pagemessages, InstallOptionsCarryThePageDataAndTheFlowsDefaults)
{
    ThinSetupUIPageData data = inState(State::kDisplayInstallationOptions);
    data.selectedFolder = QStringLiteral("/opt/Velmar");
    data.selectFolderEnabled = false;
    data.installEnabled = true;
    ThinSetupInstallArguments& defaults = data.waitInfo.defaultArguments;
    defaults.desktopShortcut = true;
    defaults.keepClientUpToDate = true;
    defaults.betaOptIn = true;
    EXPECT_EQ(buildUIStateMessage(data, nullptr, nullptr).value("installoptions").toObject(),
              json(R"({"selectedFolder":"/opt/Velmar","selectFolderEnabled":false,"installEnabled":true,
                       "createDesktopShortcut":true,"createMenuShortcut":false,"autostart":false,
                       "keepGamesUpToDate":false,"keepVelmarUpToDate":true,"telemetryOptOut":false,
                       "betaOptIn":true,"eulaUrl":"/getEula"})"));
}

TEST(thinsetup_pagemessages, ProgressFillsHalvesOrTheWholeBar)
{
    const struct {
        qint32 type;
        double expected;
    } cases[] = { { 0, 20.0 }, { 1, 70.0 }, { 2, 40.0 }, { -1, 40.0 } };
    for (const auto& c : cases) {
        ThinSetupUIPageData data = inState(State::kDisplayInstallationProgress);
        data.progress.progressType = c.type;
        data.progress.value = 40.0f;
        EXPECT_DOUBLE_EQ(buildUIStateMessage(data, nullptr, nullptr).value("progress").toDouble(), c.expected) << c.type;
    }
}

// Stands in for the language file's translations of the error texts.
class ErrorTexts : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (QByteArray(context) == "ThinSetupUIController" && QByteArray(source) == "velmar_installer_error_process_description")
            return QStringLiteral("Close %0 and retry.");
        return QString();
    }
    bool isEmpty() const override { return false; }
};

TEST(thinsetup_pagemessages, ErrorPagesNameTheirTexts)
{
    ErrorTexts texts;
    QCoreApplication::installTranslator(&texts);
    const struct {
        qint32 type;
        const char* text;
        const char* title;
        const char* description;
        bool details;
    } cases[] = {
        { 14, "", "velmar_installer_offline_title", "velmar_installer_offline_description", true },
        { 5, "", "velmar_installer_error_uac_title", "velmar_installer_error_uac_description", false },
        { 22, "", "velmar_installer_error_compatmode_title", "velmar_installer_error_compatmode_description", true },
        { 9, "", "velmar_installer_error_title", "velmar_installer_error_lockedfile_description", true },
        { 23, "", "velmar_installer_error_title", "velmar_installer_error_lockedfile_description", true },
        { 9, "Game.exe", "velmar_installer_error_title", "Close Game.exe and retry.", true },
        { 25, "", "kairo_client_auth_loss_requires_restart_title", "velmar_installer_mandatory_text", true },
        { 20, "", "velmar_installer_error_title", "velmar_installer_error_description", true },
        { -1, "", "velmar_installer_error_title", "velmar_installer_error_description", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ThinSetupUIPageData data = inState(State::kError);
        data.lastError = ThinSetupError(qint64(c.type));
        data.lastError.code = 404;
        data.lastError.retryable = 1;
        data.lastError.text = QString::fromLatin1(c.text);
        const QJsonObject message = buildUIStateMessage(data, nullptr, nullptr);
        EXPECT_EQ(message.value("errorCode").toString(), QStringLiteral("%1:404").arg(c.type));
        EXPECT_TRUE(message.value("retryable").toBool());
        EXPECT_EQ(message.value("errorTitle").toString(), c.title);
        EXPECT_EQ(message.value("errorDescription").toString(), c.description);
        EXPECT_EQ(message.value("showErrorDetails").toBool(), c.details);
        EXPECT_FALSE(message.value("showLaunchVelmar").toBool());
    }
    QCoreApplication::removeTranslator(&texts);
}

TEST(thinsetup_pagemessages, BrandingPassesThroughWithThePlatform)
{
    EXPECT_EQ(buildBrandingMessage(ThinSetupUIPageData()),
              json(R"({"type":"ui-branding-config","config":{"platform":"PC"}})"));
    ThinSetupUIPageData data;
    data.branding.found = true;
    data.branding.config = json(R"({"title":"T","ThemeID":"x","platform":"Mac","en_US":{"a":1}})");
    EXPECT_EQ(buildBrandingMessage(data),
              json(R"({"type":"ui-branding-config","config":{"title":"T","ThemeID":"x","platform":"PC","en_US":{"a":1}}})"));
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(thinsetup_pagemessages, LanguageFilesOverrideStringsAndOrderFacts)
{
    QTemporaryDir dir;
    const QString base = dir.path() + QStringLiteral("/base.xml");
    const QString override = dir.path() + QStringLiteral("/override.xml");
    const QString foreign = dir.path() + QStringLiteral("/foreign.xml");
    writeFile(base, R"(<?xml version="1.0" encoding="UTF-8"?>
<locStrings locale="en_US">
  <locString Key="greeting">Hello</locString>
  <locString Key="kept">Kept</locString>
  <locString Key="velmar_installer_did_you_know_fact_1">Base fact</locString>
</locStrings>)");
    writeFile(override, R"(<?xml version="1.0" encoding="UTF-8"?>
<locStrings locale="en_US">
  <locString Key="greeting"> Hi </locString>
  <other Key="ignored">x</other>
  <locString Key="VELMAR_INSTALLER_DID_YOU_KNOW_FACT_10"> ten </locString>
  <locString Key="velmar_installer_did_you_know_fact_2">two</locString>
  <locString Key="velmar_installer_did_you_know_fact_1">one</locString>
  <locString Key="velmar_installer_did_you_know_fact_3">   </locString>
  <locString Key="velmar_installer_did_you_know_fact_x">lettered</locString>
</locStrings>)");
    writeFile(foreign, R"(<?xml version="1.0" encoding="UTF-8"?>
<locStrings locale="de_DE">
  <locString Key="greeting">Hallo</locString>
</locStrings>)");

    QJsonObject strings;
    readLanguageFile(base, QStringLiteral("en_US"), strings);
    readLanguageFile(override, QStringLiteral("en_US"), strings);
    EXPECT_EQ(strings.value("greeting").toString(), " Hi ");
    EXPECT_EQ(strings.value("kept").toString(), "Kept");
    EXPECT_EQ(strings.value("velmar_installer_did_you_know_fact_x").toString(), "lettered");
    EXPECT_FALSE(strings.contains("ignored"));
    EXPECT_EQ(strings.value("velmar_installer_did_you_know_facts").toArray(), QJsonArray({ "one", "two", "ten" }));

    readLanguageFile(foreign, QStringLiteral("en_US"), strings);
    EXPECT_EQ(strings.value("greeting").toString(), " Hi ");
    EXPECT_EQ(strings.value("velmar_installer_did_you_know_facts").toArray(), QJsonArray());

    const QJsonObject before = strings;
    readLanguageFile(dir.path() + QStringLiteral("/missing.xml"), QStringLiteral("en_US"), strings);
    EXPECT_EQ(strings, before);
}

TEST(thinsetup_pagemessages, BuiltInStringsWithoutAFileBesideTheProgram)
{
    ThinSetupWebSocketServerConfig config(nullptr, QStringLiteral("en_US"));
    const QJsonObject strings = config.localizedStrings();
    EXPECT_GT(strings.size(), 1);
    EXPECT_TRUE(strings.contains("velmar_installer_did_you_know_facts"));
}

// Records the messages the configuration sends.
struct Sent {
    explicit Sent(ThinSetupWebSocketServerConfig& config)
    {
        QObject::connect(&config, &Velmar::LocalHost::IWebSocketServerConfig::newPushMessageAvailable, &receiver,
                         [this](const QJsonObject& message) { messages.push_back(message); });
    }
    QObject receiver;
    std::vector<QJsonObject> messages;
};

struct Flow {
    ThinSetupUIController controller { nullptr, nullptr, nullptr };
    ThinSetupWebSocketServerConfig config { &controller, QStringLiteral("en_US") };
};

TEST(thinsetup_pagemessages, ActionsAreCaseSensitiveTypesAreNot)
{
    Flow flow;
    Sent sent(flow.config);
    QSignalSpy options(&flow.controller, &ThinSetupUIController::showInstallationOptions);
    QSignalSpy update(&flow.controller, &ThinSetupUIController::inputAvailableForUpdateArguments);
    QSignalSpy cancel(&flow.controller, &ThinSetupUIController::inputAvailableUserCancel);
    QSignalSpy retry(&flow.controller, &ThinSetupUIController::inputAvailableUserRetry);
    QSignalSpy exit(&flow.controller, &ThinSetupUIController::exitThinSetup);
    QSignalSpy updateOptions(&flow.controller, &ThinSetupUIController::showUpdateOptions);

    flow.config.onPushMessageReceived(json(R"({"type":"ACTION","action":"action-start"})"));
    flow.config.onPushMessageReceived(json(R"({"type":"action","action":"Action-Start"})"));
    EXPECT_EQ(options.size(), 1);
    flow.config.onPushMessageReceived(json(R"({"type":"action","action":"action-refuse-update"})"));
    flow.config.onPushMessageReceived(json(R"({"type":"action","action":"action-update-eula-accept"})"));
    ASSERT_EQ(update.size(), 2);
    const auto refused = update.at(0).at(0).value<ThinSetupUpdateArguments>();
    EXPECT_FALSE(refused.acceptUpdate || refused.autoUpdate);
    const auto accepted = update.at(1).at(0).value<ThinSetupUpdateArguments>();
    EXPECT_TRUE(accepted.acceptUpdate);
    EXPECT_FALSE(accepted.autoUpdate);
    for (const char* action : { "action-cancel", "action-retry", "action-exit", "action-update-eula-decline",
                                "action-launch-velmar", "action-unknown" })
        flow.config.onPushMessageReceived(QJsonObject { { "type", "action" }, { "action", action } });
    EXPECT_EQ(cancel.size(), 1);
    EXPECT_EQ(retry.size(), 1);
    EXPECT_EQ(exit.size(), 1);
    EXPECT_EQ(updateOptions.size(), 1);

    flow.config.onPushMessageReceived(json(R"({"type":"Get-UI-State"})"));
    flow.config.onPushMessageReceived(json(R"({"type":"nothing"})"));
    flow.config.onPushMessageReceived(json(R"({"action":"action-exit"})"));
    ASSERT_EQ(sent.messages.size(), 1u);
    EXPECT_EQ(sent.messages[0], json(R"({"type":"ui-state","pageId":"page-unknown"})"));
    EXPECT_EQ(exit.size(), 1);
}

// The page's install choice goes to the flow only with the licence accepted.
TEST(thinsetup_pagemessages, InstallOnlyWithTheLicenceAccepted)
{
    Flow flow;
    QSignalSpy install(&flow.controller, &ThinSetupUIController::inputAvailableForInstallArguments);
    flow.config.onPushMessageReceived(json(R"({"type":"action","action":"action-install"})"));
    flow.config.onPushMessageReceived(json(R"({"type":"action","action":"action-install","acceptEula":false})"));
    flow.config.onPushMessageReceived(json(R"({"type":"action","action":"action-install","acceptEula":"true"})"));
    EXPECT_EQ(install.size(), 0);
    flow.config.onPushMessageReceived(json(R"({"type":"action","action":"action-install","acceptEula":true,
        "createMenuShortcut":true,"telemetryOptOut":true})"));
    ASSERT_EQ(install.size(), 1);
    const auto arguments = install.at(0).at(0).value<ThinSetupInstallArguments>();
    EXPECT_TRUE(arguments.startMenuShortcut && arguments.telemetryOptOut);
    EXPECT_FALSE(arguments.desktopShortcut || arguments.autostart || arguments.betaOptIn);
}

TEST(thinsetup_pagemessages, ElevatedReportsReachTheControllerOrTheLog)
{
    Flow flow;
    QSignalSpy progress(&flow.config, &ThinSetupWebSocketServerConfig::remoteInstallationProgress);
    flow.config.onPushMessageReceived(json(R"({"type":"remote-ui-progress","state":2,"progress-type":1,"value":12.5})"));
    ASSERT_EQ(progress.size(), 1);
    const auto value = progress.at(0).at(0).value<ThinSetupInstallationProgress>();
    EXPECT_EQ(value.state, 2);
    EXPECT_EQ(value.progressType, 1);
    EXPECT_FLOAT_EQ(value.value, 12.5f);

    SettingsTest::StatementRecorder log;
    flow.config.onPushMessageReceived(json(R"({"type":"remote-setup-error","etype":99,"ecode":7,
        "context":[{"file":"a.cpp","line":3,"function":"f","message":"m"}]})"));
    QCoreApplication::processEvents();
    bool logged = false;
    for (const auto& statement : log.statements)
        logged = logged || (statement.first == Velmar::Services::LogError
                            && statement.second.startsWith("Received error from elevated instance: ThinSetup Error: kInvalid (-1:7:")
                            && statement.second.contains("a.cpp:3 - f - m"));
    EXPECT_TRUE(logged);
}

TEST(thinsetup_pagemessages, OnlyWebAddressesAreOpened)
{
    std::vector<QByteArray> opened;
    Velmar::Services::PlatformService::setUrlHandOverForTesting([&opened](const QByteArray& url) {
        opened.push_back(url);
        return true;
    });
    Flow flow;
    for (const char* url : { "HTTPS://Example.TEST/Path/File.html?Q=AbC#Part", "file:///etc/passwd",
                             "javascript:alert(1)", "", "FILE:///tmp/x", "JavaScript:alert(1)", "http:relative",
                             "Http://Host.test/A%2Fb?x=Y%20Z" })
        flow.config.onPushMessageReceived(
            QJsonObject { { "type", "action" }, { "action", "action-open-external-url" }, { "url", url } });
    flow.config.onPushMessageReceived(json(R"({"type":"action","action":"action-open-external-url"})"));
    Velmar::Services::PlatformService::setUrlHandOverForTesting({});
    // The scheme and host compare without case; the path, query and fragment stay as given.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], "https://example.test/Path/File.html?Q=AbC#Part");
    EXPECT_EQ(opened[1], "http://host.test/A%2Fb?x=Y%20Z");
}

// A page that connects gets the localization, branding and UI-state messages in this order; a
// second page's connection sends all three again to every page.
TEST(thinsetup_pagemessages, ConnectingPagesGetThreeMessagesInOrder)
{
    ThinSetupUIController controller(nullptr, nullptr, nullptr);
    auto config = QSharedPointer<ThinSetupWebSocketServerConfig>::create(&controller, QStringLiteral("en_US"));
    QThread thread;
    thread.start();
    auto* server = new Velmar::LocalHost::WebSocketServer(config.data(), config);
    server->moveToThread(&thread);
    QMetaObject::invokeMethod(server, "startListenForConnection", Qt::BlockingQueuedConnection);
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1/").arg(Velmar::LocalHost::webSocketServerPort()));

    auto collect = [](QWebSocket& socket, std::vector<QString>& types) {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [&types](const QString& text) {
            types.push_back(QJsonDocument::fromJson(text.toUtf8()).object().value("type").toString());
        });
    };
    auto waitFor = [](const std::function<bool()>& condition) {
        QElapsedTimer clock;
        clock.start();
        while (!condition() && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return condition();
    };
    QWebSocket first;
    QWebSocket second;
    std::vector<QString> firstTypes;
    std::vector<QString> secondTypes;
    collect(first, firstTypes);
    collect(second, secondTypes);
    first.open(url);
    ASSERT_TRUE(waitFor([&] { return firstTypes.size() == 3; }));
    second.open(url);
    ASSERT_TRUE(waitFor([&] { return firstTypes.size() == 6 && secondTypes.size() == 3; }));
    const std::vector<QString> three = { "localization-strings", "ui-branding-config", "ui-state" };
    EXPECT_EQ(secondTypes, three);
    EXPECT_EQ(std::vector<QString>(firstTypes.begin(), firstTypes.begin() + 3), three);
    EXPECT_EQ(std::vector<QString>(firstTypes.begin() + 3, firstTypes.end()), three);
    first.close();
    second.close();
    QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}

} // namespace
