#include "services/platform/PlatformServiceQtFolders.h"

#include "oslayer/RootOnlyPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>

#include <cstring>
#include <unistd.h>

// Outside every namespace, where the resource compiler put the registration.
static void registerQtConfiguration()
{
    Q_INIT_RESOURCE(QtConfiguration);
}

namespace Velmar {
namespace Services {
namespace PlatformService {

namespace {

// Qt's switches that choose code, a plug-in folder or a file for Qt to load, and whether each
// takes the next word as its value when it is not given as "-name=value".
struct QtSwitch {
    const char* name;
    bool value;
};
constexpr QtSwitch kQtSwitches[] = {
    {"-platform", true},    {"-platformpluginpath", true}, {"-platformtheme", true}, {"-plugin", true},
    {"-style", true},       {"-stylesheet", true},         {"-session", true},       {"-display", true},
    {"-qmljsdebugger", true}, {"-testability", false},
};

// Takes Qt's switches out of `argv`, and every "--" word: Qt reads those too, and the web engine
// hands them to its browser, whose switches name programs to start and plug-ins to load. The
// product's own switches ("/name", the service's "-args:") stay.
void dropQtSwitches(int& argc, char** argv)
{
    int kept = argc > 0 ? 1 : 0;
    for (int i = kept; i < argc; ++i) {
        const char* word = argv[i];
        if (!word)
            continue;
        if (std::strncmp(word, "--", 2) == 0)
            continue;
        const char* equals = std::strchr(word, '=');
        const size_t nameSize = equals ? static_cast<size_t>(equals - word) : std::strlen(word);
        const QtSwitch* named = nullptr;
        for (const QtSwitch& known : kQtSwitches)
            if (std::strlen(known.name) == nameSize && std::strncmp(word, known.name, nameSize) == 0)
                named = &known;
        if (!named) {
            argv[kept++] = argv[i];
            continue;
        }
        if (named->value && !equals)
            ++i;
    }
    for (int i = kept; i < argc; ++i)
        argv[i] = nullptr;
    argc = kept;
}

} // namespace

QStringList systemPluginFolders()
{
    const QString plugins = QLibraryInfo::location(QLibraryInfo::PluginsPath);
    if (plugins.isEmpty() || !oslayer::IsRootOnlyFolder(QFile::encodeName(plugins).toStdString()))
        return {};
    return {plugins};
}

void confineQtForRoot(int& argc, char** argv)
{
    if (::geteuid() != 0)
        return;
    // Found before any qt.conf beside the program: the system's own folders, as Qt knows them.
    registerQtConfiguration();
    dropQtSwitches(argc, argv);
    if (!QCoreApplication::instance()) {
        // The application, once made, adds its program's folder to what Qt had before, unless that
        // folder was among those paths and the list set here left it out: so Qt first takes it as
        // one of its own paths, and then the list drops it.
        const QString own = QDir(QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).path())
                                .canonicalPath();
        qputenv("QT_PLUGIN_PATH", QFile::encodeName(own));
        QCoreApplication::libraryPaths();
        qunsetenv("QT_PLUGIN_PATH");
    }
    QCoreApplication::setLibraryPaths(systemPluginFolders());
}

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
