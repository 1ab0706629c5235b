#include "helpers/TestEnvironment.h"

#include "oslayer/MachineRoot.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <filesystem>
#include <link.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace VelmarTest {

namespace {

// The folder this process made for itself; removed at exit by the process that made it, never by
// a forked child.
struct OwnedFolder {
    std::string path;
    pid_t owner = -1;
    // VELMAR_MACHINE_ROOT is this folder's "machine-root" (the caller did not name one).
    bool rootInside = false;
    ~OwnedFolder()
    {
        if (path.empty() || getpid() != owner)
            return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

OwnedFolder& ownedFolder()
{
    static OwnedFolder owned;
    return owned;
}

// A fresh folder below `base` named `program`.XXXXXX, as open as a shared one would be: children
// dropped to another user find the root.
std::string makeProcessFolder(const std::string& base, const std::string& program)
{
    std::string folder = base + "/" + program + ".XXXXXX";
    if (!mkdtemp(folder.data())) {
        std::perror(folder.c_str());
        std::abort();
    }
    chmod(folder.c_str(), 0755);
    return folder;
}

// The environment as enterTestProcess left it, for restoreTestEnvironment.
std::vector<std::string>& appliedEnvironment()
{
    static std::vector<std::string> applied;
    return applied;
}

} // namespace

void enterTestProcess(const char* outBase, const char* program, bool shared)
{
    if (!std::getenv("VELMAR_TEST_OUT")) {
        std::error_code ignored;
        std::filesystem::create_directories(outBase, ignored);
        std::string folder = std::string(outBase) + "/" + program;
        if (shared) {
            std::filesystem::create_directories(folder, ignored);
        } else {
            folder = makeProcessFolder(outBase, program);
            // Constructed here, during the first static initialiser, so destroyed after all others.
            OwnedFolder& owned = ownedFolder();
            owned.path = folder;
            owned.owner = getpid();
        }
        setenv("VELMAR_TEST_OUT", folder.c_str(), 1);
    }
    // The test runs' processes of root are root's own: a sudo that started the run (a developer's)
    // speaks for no other account in them, and the machine roots they name are root's choice.
    for (const char* launcher : {"SUDO_UID", "SUDO_GID", "SUDO_USER", "SUDO_COMMAND", "PKEXEC_UID"})
        unsetenv(launcher);
    const std::string root = std::string(std::getenv("VELMAR_TEST_OUT")) + "/machine-root";
    ownedFolder().rootInside = !std::getenv("VELMAR_MACHINE_ROOT");
    setenv("VELMAR_MACHINE_ROOT", root.c_str(), 0);
    // With no session bus named, the D-Bus library (of the web engine and of Qt) forks this
    // many-threaded process to start one. Under the address sanitizer the child can wait forever
    // on an allocator lock that another thread held at the fork, before it ever runs the
    // starter; the thread that reads from it never returns, and the web engine's shutdown (or a
    // page that a test reads through the child's copy of its sockets) waits with it. No test
    // needs a session bus: an address that fails at once keeps the library from forking. The
    // setups and elevations that tests start pass it on.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus)
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmar-test-session-bus", 1);
    // The virtual X server has no graphics card: the web engine's compositing then runs through
    // the software GL rasteriser, which costs a fifth more CPU time than its own software
    // compositing for the same pages. The setups that tests start pass it on.
    const char* chromium = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!chromium)
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
    // For the same reason the web view draws the engine's frames with Qt Quick's software renderer:
    // through the GL rasteriser every frame clears buffers it has just allocated, which under the
    // address sanitizer are new pages each time (its allocator maps each large block afresh), so
    // that the web-page tests cost between a half and three quarters more CPU time. The setups that
    // tests start pass it on.
    if (!std::getenv("QT_QUICK_BACKEND"))
        setenv("QT_QUICK_BACKEND", "software", 1);
    // The tools the tests run (python3, curl, openssl, ...) are the system's packages: a version
    // manager's wrapper ahead of them in PATH costs more than a CPU-second per python3 call.
    const char* path = std::getenv("PATH");
    const std::string current = path ? path : "";
    if (current.rfind("/usr/bin:", 0) != 0 && current != "/usr/bin")
        setenv("PATH", ("/usr/bin" + (current.empty() ? std::string() : ":" + current)).c_str(), 1);
    std::vector<std::string>& applied = appliedEnvironment();
    applied.clear();
    for (char** entry = environ; *entry; ++entry)
        applied.emplace_back(*entry);
}

void restoreTestEnvironment()
{
    for (const std::string& entry : appliedEnvironment()) {
        const std::size_t equals = entry.find('=');
        if (equals != std::string::npos)
            setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
    }
}

void enterForkedTestProcess()
{
    OwnedFolder& owned = ownedFolder();
    if (owned.path.empty() || owned.owner == getpid())
        return;
    // What the static initialisers left in the first process's folder, the state a new process
    // of this program starts its tests with.
    const std::filesystem::path first = owned.path;
    const std::string folder = makeProcessFolder(first.parent_path().string(),
                                                 first.filename().string().substr(0, first.filename().string().rfind('.')));
    std::error_code error;
    std::filesystem::copy(first, folder,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
                          error);
    if (error) {
        std::fprintf(stderr, "cannot copy %s to %s: %s\n", owned.path.c_str(), folder.c_str(), error.message().c_str());
        std::abort();
    }
    owned.path = folder;
    owned.owner = getpid();
    setenv("VELMAR_TEST_OUT", folder.c_str(), 1);
    if (owned.rootInside)
        setenv("VELMAR_MACHINE_ROOT", (folder + "/machine-root").c_str(), 1);
}

std::string testOutDir()
{
    const char* out = std::getenv("VELMAR_TEST_OUT");
    std::string dir = (out && *out) ? out : std::string("/tmp/velmar-test-out");
    oslayer::CreateDirectories(dir);
    return dir;
}

std::string makeTempDir(const std::string& hint)
{
    std::string name = hint;
    if (name.empty()) {
        if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
            name = std::string(info->test_suite_name()) + "." + info->name();
        else
            name = "tmp";
    }
    for (char& c : name)
        if (c == '/' || c == ' ')
            c = '_';
    std::string pattern = testOutDir() + "/" + name.substr(0, 80) + ".XXXXXX";
    if (!mkdtemp(pattern.data()))
        ADD_FAILURE() << "mkdtemp failed for " << pattern;
    return pattern;
}

ScopedMachineRoot::ScopedMachineRoot() : m_path(makeTempDir())
{
    if (const char* prev = std::getenv("VELMAR_MACHINE_ROOT")) {
        m_hadPrevious = true;
        m_previous = prev;
    }
    setenv("VELMAR_MACHINE_ROOT", m_path.c_str(), 1);
    // As a machine's root is: its shared folders made by root, before any other account comes.
    if (const oslayer::DWORD error = oslayer::PrepareMachineRoot(); error != oslayer::ERROR_SUCCESS)
        ADD_FAILURE() << "the machine root " << m_path << " cannot be prepared: " << error;
}

ScopedMachineRoot::~ScopedMachineRoot()
{
    if (m_hadPrevious)
        setenv("VELMAR_MACHINE_ROOT", m_previous.c_str(), 1);
    else
        unsetenv("VELMAR_MACHINE_ROOT");
}

std::string runShell(const std::string& command, int* exitCode)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (exitCode)
            *exitCode = -1;
        return output;
    }
    std::array<char, 4096> buffer {};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    const int status = pclose(pipe);
    if (exitCode)
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

bool haveProgram(const std::string& name)
{
    int rc = 0;
    runShell("command -v '" + name + "' >/dev/null 2>&1", &rc);
    return rc == 0;
}

int processThreads()
{
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    int count = 0;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(tasks);
    return count;
}

std::uintptr_t fileAddressOf(const void* address)
{
    Dl_info info {};
    void* extra = nullptr;
    if (::dladdr1(address, &info, &extra, RTLD_DL_LINKMAP) == 0 || !extra)
        return 0;
    return reinterpret_cast<std::uintptr_t>(address) - static_cast<const link_map*>(extra)->l_addr;
}

} // namespace VelmarTest
