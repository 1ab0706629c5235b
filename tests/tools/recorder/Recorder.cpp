// A program that the setup starts in the tests under the names of the programs it runs (a staged
// setup, the legacy tool, the runtime installers, the service installers). Everything it does is
// steered by files beside its own path <exe>, so that it behaves the same however it was started
// (directly, through sudo, through the privileged service, by descriptor):
//
//   <exe>.record   one line is appended per run: {"pid":…,"uid":…,"euid":…,"cwd":"…","exe":"…",
//                  "root":"…","args":["…",…]} (args without the program name; root is
//                  VELMAR_MACHINE_ROOT or "")
//   <exe>.exit     the exit code as a decimal number (-1 exits with 255), or "kill" to end by
//                  SIGKILL; absent: 0
//   <exe>.hold     a path that the run opens for reading and keeps open until it ends
//   <exe>.block    while this file exists, the run waits (after recording) until it is removed
//
// The line is written with one append, so that a test waiting for N lines sees whole runs.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ownPath()
{
    char buffer[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0)
        return std::string();
    std::string path(buffer, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

std::string jsonText(const std::string& text)
{
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool readSmallFile(const std::string& path, std::string& content)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    content.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r' || content.back() == ' '))
        content.pop_back();
    return true;
}

void record(const std::string& self, int argc, char** argv)
{
    char cwd[PATH_MAX + 1] = {0};
    if (!getcwd(cwd, PATH_MAX))
        cwd[0] = 0;
    const char* root = std::getenv("VELMAR_MACHINE_ROOT");
    std::string line = "{\"pid\":" + std::to_string(getpid()) + ",\"uid\":" + std::to_string(getuid()) +
                       ",\"euid\":" + std::to_string(geteuid()) + ",\"cwd\":" + jsonText(cwd) +
                       ",\"exe\":" + jsonText(self) + ",\"root\":" + jsonText(root ? root : "") + ",\"args\":[";
    for (int i = 1; i < argc; ++i)
        line += (i > 1 ? "," : "") + jsonText(argv[i]);
    line += "]}\n";
    const std::string path = self + ".record";
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    // Runs as root and as an ordinary user append to one record.
    fchmod(fd, 0666);
    const ssize_t written = write(fd, line.data(), line.size());
    (void)written;
    close(fd);
}

// Waits until `block` is gone, watching its folder; gives up after ten minutes so that a test that
// died never leaves the program behind for good.
void waitWhileExists(const std::string& block)
{
    const std::string folder = block.substr(0, block.rfind('/'));
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch >= 0)
        inotify_add_watch(watch, folder.c_str(), IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF);
    int waitedMs = 0;
    while (access(block.c_str(), F_OK) == 0 && waitedMs < 600000) {
        pollfd entry {watch, POLLIN, 0};
        const int ready = watch >= 0 ? poll(&entry, 1, 1000) : (usleep(100000), 0);
        if (ready > 0) {
            char events[4096];
            const ssize_t n = read(watch, events, sizeof events);
            (void)n;
        } else {
            waitedMs += watch >= 0 ? 1000 : 100;
        }
    }
    if (watch >= 0)
        close(watch);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string self = ownPath();
    if (self.empty())
        return 120;

    std::string held;
    int heldFd = -1;
    if (readSmallFile(self + ".hold", held) && !held.empty())
        heldFd = open(held.c_str(), O_RDONLY);

    record(self, argc, argv);

    if (access((self + ".block").c_str(), F_OK) == 0)
        waitWhileExists(self + ".block");

    if (heldFd >= 0)
        close(heldFd);

    std::string exitText;
    if (!readSmallFile(self + ".exit", exitText) || exitText.empty())
        return 0;
    if (exitText == "kill") {
        std::raise(SIGKILL);
        return 121;
    }
    return static_cast<int>(std::strtol(exitText.c_str(), nullptr, 10)) & 0xff;
}
