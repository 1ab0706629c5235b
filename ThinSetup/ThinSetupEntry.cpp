#include "ThinSetup/ThinSetupEntry.h"

#include "ThinSetup/ThinSetupApplication.h"
#include "ThinSetup/util/HandedOffSetup.h"
#include "ThinSetup/util/PlatformHelpers.h"
#include "ThinSetup/util/RequesterAccess.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"

#include "oslayer/CallerEnvironment.h"
#include "oslayer/Com.h"
#include "oslayer/DisplayMonitors.h"
#include "oslayer/ElevationResult.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/RootVariable.h"
#include "oslayer/TrustedProgram.h"
#include "oslayer/Events.h"
#include "oslayer/Sync.h"

#include "services/log/Logger.h"
#include "services/platform/PlatformServiceQtFolders.h"
#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

// Step 4. Outside every namespace, where the resource compiler put the registration.
static void registerThinSetupResources()
{
    Q_INIT_RESOURCE(ThinSetup);
    Q_INIT_RESOURCE(ThinSetupPage);
}

namespace Velmar {
namespace ThinSetup {

const char* const productName = "Velmar";
const char* const thinSetupVersion = VELMAR_SETUP_VERSION;
// The session's own, as the singleton is: a newer copy ends only the wait of an older copy of its
// own account (whose singleton it needs), or root's elevated copy does; no other account can end
// that account's unattended update.
const char16_t* const kStartTripwireName = u"VelmarThinSetupTripwire";
const char16_t* const kShowUITripwireName = u"VelmarThinSetupShowUITripwire";
const char* const kSingletonMutexName = "Velmar::ThinSetupSingleton";

namespace {

constexpr oslayer::DWORD kSingletonWaitMs = 5000;
constexpr int kHighDpiMinimumWidth = 2048;
constexpr int kHighDpiMinimumHeight = 1440;

// Step 1: plug-ins come from the program's folder, then from Qt's own folder when root owns it
// (the platform plug-ins live there on this system; a folder others may change is not used). A
// copy looks in its own folder only when no other account could have put or changed anything on
// the way to its program (its own account's folders): a shared hand-off folder, or another
// account's download folder, would let their writers choose its code. A copy that runs as root
// takes Qt's own folder alone, and none of Qt's switches.
void setLibraryPaths(int& argc, char** argv)
{
    Services::PlatformService::confineQtForRoot(argc, argv);
    if (::geteuid() == 0)
        return;
    QStringList paths;
    const QString own = PlatformHelpers::getThinSetupFolder();
    if (oslayer::OpenTrustedProgram(PlatformHelpers::getThinSetupPath().toStdString()).isValid())
        paths << own;
    const QString qtPlugins = QLibraryInfo::location(QLibraryInfo::PluginsPath);
    const QFileInfo info(qtPlugins);
    if (info.isDir() && info.ownerId() == 0 && !(info.permissions() & QFile::WriteOther))
        paths << qtPlugins;
    QCoreApplication::setLibraryPaths(paths);
}

// Root's copy for another account shows no window (the elevated copy reports to the first copy's
// page) and so takes no display from that account: DISPLAY would name where root connects (a
// listener of the account's, which would be sent the cookie, or one that never answers) and
// XAUTHORITY a file root would read for it (another account's cookie, or a FIFO that holds root).
// Qt runs on its offscreen platform, named by root itself for this start only (see ThinSetupMain).
void leaveRequestersDisplay()
{
    if (!actsForAnotherAccount())
        return;
    for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY"})
        ::unsetenv(name);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// A copy that runs as root (the elevated one, or one started as root in any other way) may run on
// the environment of another account: nothing of it may choose code that root loads or starts
// (libraries, Qt's plug-ins and platform, the web engine's flags and renderer, GTK modules,
// character-set converters, a session bus that would be started for it). Only the names root's
// copy keeps stay, before Qt reads any variable; the session bus is named as one that fails at
// once, so that none is looked for or started.
void keepRootEnvironment()
{
    if (::geteuid() != 0)
        return;
    std::vector<std::string> names;
    for (char** entry = environ; *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        const std::string name = equals ? std::string(*entry, static_cast<size_t>(equals - *entry)) : std::string(*entry);
        if (!oslayer::IsRootEnvironmentNameAllowed(name))
            names.push_back(name);
    }
    for (const std::string& name : names)
        ::unsetenv(name.c_str());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    // The web engine cannot sandbox its renderers for root and refuses to start unless told so:
    // root says it itself, whatever the starter's environment held.
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    leaveRequestersDisplay();
}

// Creates the manual-reset event `name`, sets it and closes it; failures do not matter.
void pulseEvent(const char16_t* name)
{
    oslayer::EventHandle event = oslayer::CreateEventW(nullptr, true, false, name);
    if (event)
        oslayer::SetEvent(event);
}

// Step 7: whether this copy owns the singleton of its kind; when not, `why` says what kept it.
bool takeSingleton(bool elevated, bool waitForExit, oslayer::HMUTEX& mutex, QString& why)
{
    std::string name = kSingletonMutexName;
    if (elevated)
        name += "_Elevated";
    // Root's copies for one account exclude each other, never another account's: one account's
    // waiting copy would otherwise refuse every other account's elevation.
    if (elevated && actsForAnotherAccount())
        name += "_" + std::to_string(oslayer::RequestingAccount());
    const QString quoted = QStringLiteral("\"%1\"").arg(QString::fromStdString(name));
    mutex = oslayer::CreateMutexA(false, name.c_str());
    if (!mutex) {
        why = QStringLiteral("Unable to create the singleton %1, error %2.").arg(quoted).arg(oslayer::GetLastError());
        return false;
    }
    // An existing lock file says nothing about a running copy; only the wait decides.
    const oslayer::DWORD result = oslayer::WaitForSingleObject(mutex, waitForExit ? oslayer::INFINITE : kSingletonWaitMs);
    if (result == oslayer::WAIT_OBJECT_0 || result == oslayer::WAIT_ABANDONED)
        return true;
    why = result == oslayer::WAIT_TIMEOUT
        ? QStringLiteral("Another copy of the setup is running: it held the singleton %1 for the whole wait of %2 ms, "
                         "and was asked to show its window.")
              .arg(quoted)
              .arg(kSingletonWaitMs)
        : QStringLiteral("Unable to wait for the singleton %1, error %2.").arg(quoted).arg(oslayer::GetLastError());
    return false;
}

// Step 8's account of why this copy ends: the setup's log is not open yet, so it is opened for
// this line (while the running copy holds the log file, the logger takes the next free name beside
// it), and whoever started this copy reads the same on its error stream.
void reportSingletonNotHad(bool elevated, const QString& why)
{
    Services::Logger::Instance()->Init(ThinSetupApplication::logFileBaseFor(elevated), false);
    LOG_ERROR << why << "  This copy ends with -1.";
    const QString told = why.left(1).toLower() + why.mid(1);
    std::fprintf(stderr, "%s setup: %s This copy ends with -1.\n", productName, told.toLocal8Bit().constData());
}

// Step 9.
void prepareDisplay()
{
    oslayer::CoInitializeEx(nullptr, oslayer::COINIT_APARTMENTTHREADED);
    const int width = oslayer::GetSystemMetrics(oslayer::SM_CXSCREEN);
    const int height = oslayer::GetSystemMetrics(oslayer::SM_CYSCREEN);
    if (width >= kHighDpiMinimumWidth && height >= kHighDpiMinimumHeight)
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // The web view needs one OpenGL context shared by the whole application; without it no
    // display context exists and every run would end at once.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

} // namespace

int ThinSetupMain(int argc, char** argv, const ThinSetupApplicationFactory& createApplication)
{
    setLibraryPaths(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromLatin1(productName));
    QCoreApplication::setApplicationName(QString::fromLatin1(productName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(thinSetupVersion));

    bool elevated = false;
    bool waitForExit = false;
    {
        const ThinSetupArgsParser switches(argc, argv);
        elevated = switches.flag(ThinSetupArgsParser::kElevated);
        waitForExit = switches.flag(ThinSetupArgsParser::kWaitForExit);
    }
    // Whatever the switches: a copy that runs as root by any other road than the elevation
    // takes nothing steering from its starter either.
    keepRootEnvironment();

    registerThinSetupResources();
    RestrictedAccessModeService::createRestrictedAccessModeClient();
    pulseEvent(kStartTripwireName);

    oslayer::HMUTEX mutex = nullptr;
    QString notHad;
    if (!takeSingleton(elevated, waitForExit, mutex, notHad)) {
        pulseEvent(kShowUITripwireName);
        if (mutex)
            oslayer::CloseHandle(mutex);
        reportSingletonNotHad(elevated, notHad);
        return -1;
    }

    prepareDisplay();
    qputenv("QT_OPENGL", "angle");
    qputenv("QT_OPENGL_BUGLIST", "platforms/openglblacklist.json");

    // Owned by nobody on purpose: the process ends without taking anything down.
    ThinSetupEntryApplication* application = createApplication(argc, argv);
    // Qt has chosen its platform; the programs root starts take no platform of this start's.
    if (actsForAnotherAccount())
        ::unsetenv("QT_QPA_PLATFORM");
    if (!application || !application->isOpenGLReady())
        std::exit(-1);
    int exitCode = application->runThinSetup();
    if (exitCode == 0 && HandedOffSetup::kept()) {
        // The copy handed over to waits for this singleton before it starts its work.
        oslayer::ReleaseMutex(mutex);
        oslayer::CloseHandle(mutex);
        exitCode = HandedOffSetup::waitForExitCode();
        if (exitCode != 0)
            std::fprintf(stderr, "%s setup: the setup this run handed the install over to ended with code %d; its log "
                                 "tells why.\n", productName, exitCode);
    }
    std::fflush(nullptr);
    oslayer::ExitProcess(static_cast<unsigned>(exitCode));
}

} // namespace ThinSetup
} // namespace Velmar
