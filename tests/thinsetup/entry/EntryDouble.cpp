// The setup's real entry in front of a double of the application object, which reports what the
// entry prepared and returns a chosen exit code.
//
//   VELMAR_ENTRY_REPORT  file the double appends its lines to ("run <pid> elevated=… highdpi=…
//                        sharegl=… screen=WxH display=…", "destroyed", "static clean-up")
//   VELMAR_ENTRY_EXIT    the exit code runThinSetup returns (default 20)
//   /hold                once running, sets the event "VelmarEntryDoubleRunning" and waits until
//                        "VelmarEntryDoubleRelease" is set
#include "ThinSetup/ThinSetupEntry.h"

#include "oslayer/DisplayMonitors.h"
#include "oslayer/Events.h"

#include <QCoreApplication>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

void report(const std::string& line)
{
    const char* path = std::getenv("VELMAR_ENTRY_REPORT");
    if (!path)
        return;
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) < 0) {
        // The test sees the missing line.
    }
    ::close(fd);
}

bool hasSwitch(int argc, char** argv, const char* name)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return true;
    return false;
}

struct StaticCleanUp {
    ~StaticCleanUp() { report("static clean-up"); }
} gStaticCleanUp;

class EntryDouble : public Velmar::ThinSetup::ThinSetupEntryApplication {
public:
    EntryDouble(int argc, char** argv)
        : mHold(hasSwitch(argc, argv, "/hold")), mElevated(hasSwitch(argc, argv, "/Elevated"))
    {
    }
    ~EntryDouble() override { report("destroyed"); }

    bool isOpenGLReady() const override { return true; }

    int runThinSetup() override
    {
        report("run " + std::to_string(::getpid()) + " elevated=" + std::to_string(mElevated) +
               " highdpi=" + std::to_string(QCoreApplication::testAttribute(Qt::AA_EnableHighDpiScaling)) +
               " sharegl=" + std::to_string(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts)) +
               " screen=" + std::to_string(oslayer::GetSystemMetrics(oslayer::SM_CXSCREEN)) + "x" +
               std::to_string(oslayer::GetSystemMetrics(oslayer::SM_CYSCREEN)) + " display=" +
               (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") + " flags=" +
               (std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") ? std::getenv("QTWEBENGINE_CHROMIUM_FLAGS") : "") +
               " lang=" + (std::getenv("LANG") ? std::getenv("LANG") : "") +
               " paths=" + QCoreApplication::libraryPaths().join(QLatin1Char(':')).toStdString());
        if (mHold) {
            oslayer::EventHandle release = oslayer::CreateEventW(nullptr, true, false, u"VelmarEntryDoubleRelease");
            oslayer::EventHandle running = oslayer::CreateEventW(nullptr, true, false, u"VelmarEntryDoubleRunning");
            oslayer::SetEvent(running);
            oslayer::WaitForSingleObject(release, oslayer::INFINITE);
        }
        const char* code = std::getenv("VELMAR_ENTRY_EXIT");
        return code ? std::atoi(code) : 20;
    }

private:
    bool mHold;
    bool mElevated;
};

} // namespace

int main(int argc, char** argv)
{
    return Velmar::ThinSetup::ThinSetupMain(argc, argv,
                                            [](int& count, char** vector) { return new EntryDouble(count, vector); });
}
