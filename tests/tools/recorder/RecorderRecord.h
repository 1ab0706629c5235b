#pragma once
// How the recorder writes one run, shared with test programs that record the same way when they
// are started as another program (a probe started as the elevated or the hand-off copy).

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VelmarRecorder {


inline std::string ownPath()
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

inline std::string jsonText(const std::string& text)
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

inline bool readSmallFile(const std::string& path, std::string& content)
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

// Where a copy at `self` records when its own folder is closed to it: <root>/records/<file name>.record.
inline std::string fallbackRecordPath(const std::string& root, const std::string& self)
{
    return root + "/records/" + self.substr(self.rfind('/') + 1) + ".record";
}

// The block file in the machine root's records folder for a copy at `self`.
inline std::string blockInRecordsPath(const std::string& root, const std::string& self)
{
    return root + "/records/" + self.substr(self.rfind('/') + 1) + ".block";
}

// The file in the machine root's records folder naming the key that a copy at `self` registers.
inline std::string registersInRecordsPath(const std::string& root, const std::string& self)
{
    return root + "/records/" + self.substr(self.rfind('/') + 1) + ".registers";
}

inline void record(const std::string& self, int argc, char** argv)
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
    int fd = open((self + ".record").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    // A copy in a folder closed to its run (an installed program run by a user) records in the
    // machine root's records folder, when the test made one.
    if (fd < 0 && root && *root)
        fd = open(fallbackRecordPath(root, self).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    // Runs as root and as an ordinary user append to one record.
    fchmod(fd, 0666);
    const ssize_t written = write(fd, line.data(), line.size());
    (void)written;
    close(fd);
}

// The exit code that <exe>.exit asks for (0 when absent); "kill" ends the process by SIGKILL.
inline int requestedExitCode(const std::string& self)
{
    std::string exitText;
    if (!readSmallFile(self + ".exit", exitText) || exitText.empty())
        return 0;
    if (exitText == "kill")
        std::raise(SIGKILL);
    return static_cast<int>(std::strtol(exitText.c_str(), nullptr, 10)) & 0xff;
}

} // namespace VelmarRecorder
