// What the ordinary user hands root's copy of the setup through the sudo rule: its display and the
// display's cookie file, and the branding configuration its command line names. The user
// (nobody) aims them at daemon's private file, at a FIFO and at a link: root's copy reads for the
// user nothing the user could not read itself, connects to no display the user chose, and waits
// on nothing, and the user's own configuration is read as before.

#include "EndToEndSupport.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace EndToEndTest;

namespace {

// The bound for one start of root's copy that ends by itself; a bound for a run that hangs, never
// a pause.
constexpr int kRunBoundMs = FreshMachine::kRunTimeoutMs;

// The cookie in daemon's cookie file, in xauth's hex.
const std::string kCookie = "0123456789abcdef0123456789abcdef";

uid_t daemonUid()
{
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[1024];
    return ::getpwnam_r("daemon", &entry, buffer, sizeof buffer, &found) == 0 && found ? found->pw_uid
                                                                                      : static_cast<uid_t>(-1);
}

// A folder of `uid`'s alone below the shared test folder, as its home would be.
std::string ownFolder(const std::string& under, const std::string& name, uid_t uid, mode_t mode)
{
    const std::string folder = under + "/" + name;
    EXPECT_EQ(::mkdir(folder.c_str(), mode), 0);
    EXPECT_EQ(::chown(folder.c_str(), uid, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
    return folder;
}

void writeOwned(const std::string& path, const std::string& text, uid_t uid, mode_t mode)
{
    std::ofstream(path, std::ios::trunc) << text;
    EXPECT_EQ(::chown(path.c_str(), uid, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
}

// Whoever opens the FIFO at `path` for reading: a thread of the test waits to open it for writing,
// which completes only once a reader has it, and then makes `opened()` readable. Closing lets the
// waiting thread go (the test takes the reading end itself).
class FifoWatch {
public:
    FifoWatch(const std::string& path, uid_t owner) : mPath(path)
    {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        EXPECT_EQ(::chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(::pipe2(mSignal, O_CLOEXEC), 0);
        mThread = std::thread([this] {
            const int fd = ::open(mPath.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            if (!mClosing)
                (void)!::write(mSignal[1], "o", 1);
        });
    }
    ~FifoWatch()
    {
        mClosing = true;
        const int reader = ::open(mPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        mThread.join();
        if (reader >= 0)
            ::close(reader);
        ::close(mSignal[0]);
        ::close(mSignal[1]);
    }
    int opened() const { return mSignal[0]; }

private:
    std::string mPath;
    int mSignal[2] = {-1, -1};
    std::atomic<bool> mClosing {false};
    std::thread mThread;
};

// A TCP listener on 127.0.0.1 that stands for an X server of the user's: DISPLAY
// "127.0.0.1:<number>" names it.
class DisplayListener {
public:
    DisplayListener()
    {
        mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(mFd, 8), 0);
        EXPECT_EQ(::getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        mNumber = ntohs(address.sin_port) - 6000;
    }
    ~DisplayListener() { ::close(mFd); }
    int fd() const { return mFd; }
    int number() const { return mNumber; }
    std::string display() const { return "127.0.0.1:" + std::to_string(mNumber); }
    // What a connection that came sent first, and whether `cookie` (hex) was in it.
    std::string takeConnection(const std::string& cookie) const
    {
        const int connection = ::accept4(mFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection < 0)
            return std::string();
        pollfd wait = {connection, POLLIN, 0};
        ::poll(&wait, 1, 5000);
        char buffer[4096];
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        ::close(connection);
        std::string bytes;
        for (size_t i = 0; i + 1 < cookie.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(cookie.substr(i, 2), nullptr, 16)));
        const bool sent = got > 0 && std::string(buffer, static_cast<size_t>(got)).find(bytes) != std::string::npos;
        return "a connection that sent " + std::to_string(got) + " bytes" + (sent ? ", daemon's cookie among them" : "");
    }

private:
    int mFd = -1;
    int mNumber = 0;
};

class CallerInput : public EndToEnd {
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        daemon = daemonUid();
        ASSERT_NE(daemon, static_cast<uid_t>(-1));
        ASSERT_TRUE(VelmarTest::haveProgram("xauth")) << "scripts/install-deps.sh installs it";
        mine = ownFolder(folder, "nobody", machine->uid(), 0700);
        theirs = ownFolder(folder, "daemon", daemon, 0755);
    }

    // Runs root's copy as the user through sudo with `arguments`, on DISPLAY `display` with
    // XAUTHORITY `cookies` (none when empty). The copy must end by itself within the bound, with
    // no connection at `listener` and no reader at `fifo` meanwhile; its exit code (-1 otherwise,
    // after every process of the run is killed).
    int runElevated(const QStringList& arguments, const std::string& display, const std::string& cookies,
                    const DisplayListener* listener, const FifoWatch* fifo)
    {
        std::vector<std::string> argv = {"/usr/bin/env"};
        if (!cookies.empty())
            argv.push_back("XAUTHORITY=" + cookies);
        for (const std::string& word : {std::string("/usr/bin/sudo"), std::string("-n"), std::string("--"), machine->setupProgram(),
                                        std::string("/Elevated")})
            argv.push_back(word);
        for (const QString& argument : arguments)
            argv.push_back(argument.toStdString());
        const pid_t sudo = machine->startAsUser(argv, display);
        EXPECT_GT(sudo, 0);
        if (sudo <= 0)
            return -1;
        const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, sudo, 0));
        std::vector<pollfd> waits = {{pidFd, POLLIN, 0}};
        if (listener)
            waits.push_back({listener->fd(), POLLIN, 0});
        if (fifo)
            waits.push_back({fifo->opened(), POLLIN, 0});
        int ready;
        do
            ready = ::poll(waits.data(), waits.size(), kRunBoundMs);
        while (ready < 0 && errno == EINTR);
        ::close(pidFd);
        bool ended = ready > 0 && (waits[0].revents & POLLIN);
        if (listener && (waits[1].revents & POLLIN)) {
            ADD_FAILURE() << "root's copy connected to the display the user named: " << listener->takeConnection(kCookie);
            ended = false;
        }
        if (fifo && (waits.back().revents & POLLIN)) {
            ADD_FAILURE() << "root's copy opened the user's FIFO";
            ended = false;
        }
        if (!ended) {
            ADD_FAILURE() << "root's copy did not end by itself\n" << logs(*machine);
            machine->killRuns();
        }
        int status = 0;
        ::waitpid(sudo, &status, 0);
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    uid_t daemon = static_cast<uid_t>(-1);
    std::string mine;
    std::string theirs;
};

// A sudo rule as an administrator writes one, with sudo's own list of what it keeps (the display
// and its cookie file among them) and the machine root's name, by which the run's processes are
// found; removed with the object.
class DefaultSudoRule {
public:
    DefaultSudoRule(const FreshMachine& machine) : mPath("/etc/sudoers.d/velmar-test-" + std::to_string(::getpid()))
    {
        const std::string draft = mPath + ".draft";
        std::ofstream(draft, std::ios::trunc) << "Defaults!" << machine.setupProgram()
                                              << " env_keep += \"VELMAR_MACHINE_ROOT\"\n"
                                              << machine.user() << " ALL=(root) NOPASSWD: " << machine.setupProgram()
                                              << " /Elevated *\n";
        ::chmod(draft.c_str(), 0440);
        int code = -1;
        VelmarTest::runShell("visudo -cqf '" + draft + "'", &code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(std::rename(draft.c_str(), mPath.c_str()), 0);
    }
    ~DefaultSudoRule() { ::unlink(mPath.c_str()); }

private:
    std::string mPath;
};

// The user names a display of its own (a listener on the loopback) and, as its cookie file,
// daemon's private one (with a cookie for that display), a link to it, or a FIFO, through the
// platform's rule and through a rule that keeps sudo's defaults. Root's copy connects nowhere,
// opens none of them, and ends by itself: it shows no window and runs without a display.
TEST_F(CallerInput, RootsCopyTakesNoDisplayFromTheUser)
{
    DisplayListener listener;
    const std::string cookieFile = theirs + "/.Xauthority";
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    for (const std::string& name : {listener.display(), std::string(host) + "/unix:" + std::to_string(listener.number())})
        ASSERT_EQ(VelmarTest::runProgram({"xauth", "-q", "-f", cookieFile, "add", name, ".", kCookie}), 0);
    ASSERT_EQ(::chown(cookieFile.c_str(), daemon, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(cookieFile.c_str(), 0600), 0);
    const std::string link = mine + "/Xauthority";
    ASSERT_EQ(::symlink(cookieFile.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), machine->uid(), static_cast<gid_t>(-1)), 0);
    const std::string fifoPath = mine + "/xauthority.fifo";

    struct Case {
        const char* name;
        bool platformRule;
        std::string cookies;
        bool fifo;
    };
    const std::vector<Case> cases = {
        {"daemon's cookie file, the platform's rule", true, cookieFile, false},
        {"daemon's cookie file, sudo's defaults", false, cookieFile, false},
        {"a link to daemon's cookie file, sudo's defaults", false, link, false},
        {"a FIFO, sudo's defaults", false, fifoPath, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<DefaultSudoRule> rule;
        if (row.platformRule)
            ASSERT_TRUE(machine->allowSudo());
        else
            rule = std::make_unique<DefaultSudoRule>(*machine);
        std::unique_ptr<FifoWatch> fifo;
        if (row.fifo)
            fifo = std::make_unique<FifoWatch>(fifoPath, machine->uid());
        EXPECT_EQ(runElevated({QStringLiteral("/CreateTempFolders")}, listener.display(), row.cookies, &listener,
                              fifo.get()),
                  0);
        machine->removeSudo();
        EXPECT_NE(fileText(machine->elevatedLogPath()).find("The elevated copy runs without a display"), std::string::npos)
            << logs(*machine);
    }
}

// The user names, as the branding configuration, daemon's private file, a link to it, and a FIFO:
// root's copy refuses each with a line in its log, reads nothing of daemon's and waits on nothing.
// The user's own file is read as before.
TEST_F(CallerInput, RootsCopyReadsTheSetupConfigurationAsTheUser)
{
    const auto config = [](const std::string& title) { return "{\"default\": {\"title\": \"" + title + "\"}}"; };
    const std::string secret = theirs + "/config.json";
    writeOwned(secret, config("daemon-secret-title"), daemon, 0600);
    const std::string link = mine + "/linked.json";
    ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), machine->uid(), static_cast<gid_t>(-1)), 0);
    const std::string own = mine + "/own.json";
    writeOwned(own, config("nobody-own-title"), machine->uid(), 0600);
    const std::string fifoPath = mine + "/config.fifo";
    ASSERT_TRUE(machine->allowSudo());
    // The user's display, as the setup's first copy has one.
    std::string display;
    const pid_t server = VelmarTest::startXServer(display);
    ASSERT_GT(server, 0);

    struct Case {
        const char* name;
        std::string path;
        bool fifo;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"daemon's private file", secret, false, "Unable to open config from: "},
        {"a link to it", link, false, "Unable to open config from: "},
        {"a FIFO", fifoPath, true, "Unable to open config from: "},
        {"the user's own file", own, false, "Loaded branding config for title: nobody-own-title"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<FifoWatch> fifo;
        if (row.fifo)
            fifo = std::make_unique<FifoWatch>(fifoPath, machine->uid());
        // The run fails later for want of staged files; it reads the configuration first.
        const int code = runElevated({QString::fromStdString("/SetupConfig:" + row.path)}, display, std::string(),
                                     nullptr, fifo.get());
        EXPECT_NE(code, -1);
        const std::string log = fileText(machine->elevatedLogPath());
        EXPECT_EQ(log.find("daemon-secret-title"), std::string::npos) << log;
        const std::string line = row.logged == std::string("Unable to open config from: ") ? row.logged + row.path
                                                                                              : std::string(row.logged);
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
}

} // namespace
