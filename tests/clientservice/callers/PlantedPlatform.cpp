// What another account plants where a program looks for Qt's platform plug-ins: a library that
// Qt loads for the platform it names, whose constructor leaves the file "loaded" beside it, as
// any code of that account's choice would run inside the program.
#include <QObject>

#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

__attribute__((constructor)) void leaveMarker()
{
    Dl_info info {};
    if (::dladdr(reinterpret_cast<void*>(&leaveMarker), &info) == 0 || !info.dli_fname)
        return;
    const std::string library = info.dli_fname;
    const std::string marker = library.substr(0, library.rfind('/') + 1) + "loaded";
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
}

} // namespace

// Found by its metadata under the key of the platform the program asks for; never a platform.
class PlantedPlatform : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE "PlantedPlatform.json")
};

#include "PlantedPlatform.moc"
