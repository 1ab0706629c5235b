// The escalation pipe as a caller uses it, against what a user would reach for instead:
//   - a Ping round trip on a kept connection (client, server, caller check, command processor;
//     p50 and p99 as counters) and a 32 KB request, each against a python3 Unix-socket echo
//     server answering the same bytes to a plain socket client;
//   - the wire's Base64 (encode, then strict decode) of 16 MiB against coreutils `base64 -w0 |
//     base64 -d`.
// Runs as root: the client speaks only to a server of root.

#include "bench/support/RealTimeRatioReporter.h"

#include "services/escalation/EscalationProtocol.h"
#include "services/escalation/IEscalationService.h"
#include "services/escalation/IPCClient.h"

#include "oslayer/Pipes.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace Velmar::Escalation;

std::string gRoot;

class BenchService : public IEscalationService {
public:
    BenchService()
        : IEscalationService(true, {QStringLiteral("bench"), serviceStartArguments(QString(), ::getpid()).trimmed()})
    {
    }
    ~BenchService() override { stopServing(); }

protected:
    CommandError validateCaller(unsigned int) override { return kCommandErrorNone; }
    void addToMonitorListInternal(QString) override {}
    void removeFromMonitorListInternal(QString) override {}
};

// The service on a thread of its own, as the service program runs it.
class ServiceThread {
public:
    ServiceThread()
    {
        mThread = std::thread([this] {
            QEventLoop loop;
            BenchService service;
            mLoop = &loop;
            mRunning = service.isRunning();
            mReady = true;
            if (mRunning)
                loop.exec();
        });
        while (!mReady)
            std::this_thread::yield();
    }
    ~ServiceThread()
    {
        if (mRunning)
            QMetaObject::invokeMethod(mLoop, "quit", Qt::QueuedConnection);
        mThread.join();
    }
    bool running() const { return mRunning; }

private:
    std::thread mThread;
    QEventLoop* mLoop = nullptr;
    std::atomic<bool> mReady {false};
    bool mRunning = false;
};

// A python3 server that sends back every byte it receives.
class PythonEcho {
public:
    PythonEcho()
    {
        static int instance = 0;
        mPath = gRoot + "/echo" + std::to_string(++instance) + ".sock";
        const std::string script = "import socket, sys\n"
                                   "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                                   "s.bind(sys.argv[1]); s.listen(1)\n"
                                   "c, _ = s.accept()\n"
                                   "while True:\n"
                                   "    d = c.recv(65536)\n"
                                   "    if not d: break\n"
                                   "    c.sendall(d)\n";
        std::ofstream(gRoot + "/echo.py") << script;
        mPid = ::fork();
        if (mPid == 0) {
            ::execlp("python3", "python3", (gRoot + "/echo.py").c_str(), mPath.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", mPath.c_str());
        for (int attempt = 0; attempt < 500 && mFd < 0; ++attempt) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                mFd = fd;
                break;
            }
            ::close(fd);
            ::poll(nullptr, 0, 10); // the interpreter is starting
        }
    }
    ~PythonEcho()
    {
        if (mFd >= 0)
            ::close(mFd);
        int status = 0;
        if (mPid > 0)
            ::waitpid(mPid, &status, 0);
    }
    bool ready() const { return mFd >= 0; }
    // Sends `bytes` and reads as many back.
    bool roundTrip(const QByteArray& bytes)
    {
        if (::send(mFd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL) != bytes.size())
            return false;
        qint64 got = 0;
        char buffer[65536];
        while (got < bytes.size()) {
            const ssize_t n = ::read(mFd, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            got += n;
        }
        return true;
    }

private:
    std::string mPath;
    pid_t mPid = -1;
    int mFd = -1;
};

QString pingRequest()
{
    return QStringLiteral("Ping\n") + QChar(0);
}

QString largeRequest()
{
    QString path = QStringLiteral("DeleteDirectory\nC:\\");
    while (path.size() < 32 * 1024)
        path += QStringLiteral("Velmar Games\\");
    return path + QStringLiteral("\n") + QChar(0);
}

void setPercentiles(benchmark::State& state, std::vector<double>& micros)
{
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

template <typename Exchange>
void timeRoundTrips(benchmark::State& state, Exchange exchange)
{
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!exchange()) {
            state.SkipWithError("no answer");
            return;
        }
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        state.SetIterationTime(elapsed.count());
        micros.push_back(elapsed.count() * 1e6);
    }
    setPercentiles(state, micros);
}

void ourRoundTrips(benchmark::State& state, const QString& request, const QString& expected)
{
    if (::geteuid() != 0) {
        state.SkipWithError("runs as root");
        return;
    }
    ServiceThread service;
    if (!service.running()) {
        state.SkipWithError("the service did not start");
        return;
    }
    IPCClient client;
    timeRoundTrips(state, [&] { return client.sendMessage(request) == expected; });
}

void pythonRoundTrips(benchmark::State& state, const QString& request)
{
    PythonEcho echo;
    if (!echo.ready()) {
        state.SkipWithError("python3 echo server did not start");
        return;
    }
    const QByteArray bytes = encodePipeMessage(request);
    timeRoundTrips(state, [&] { return echo.roundTrip(bytes); });
}

void BM_PingRoundTrip(benchmark::State& state)
{
    ourRoundTrips(state, pingRequest(), QStringLiteral("ADMIN\n"));
}
BENCHMARK(BM_PingRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PythonEchoPing(benchmark::State& state)
{
    pythonRoundTrips(state, pingRequest());
}
BENCHMARK(BM_PythonEchoPing)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_LargeRequestRoundTrip(benchmark::State& state)
{
    ourRoundTrips(state, largeRequest(), QStringLiteral("11\n0x0000000\n") + QChar(0));
}
BENCHMARK(BM_LargeRequestRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PythonEchoLargeRequest(benchmark::State& state)
{
    pythonRoundTrips(state, largeRequest());
}
BENCHMARK(BM_PythonEchoLargeRequest)->UseManualTime()->Unit(benchmark::kMicrosecond);

constexpr int kBase64Bytes = 16 << 20;

QString base64Input()
{
    QString text;
    text.reserve(kBase64Bytes);
    for (int i = 0; i < kBase64Bytes; ++i)
        text += QChar(' ' + static_cast<int>((static_cast<qint64>(i) * 7919) % 95));
    return text;
}

void BM_Base64Ours(benchmark::State& state)
{
    const QString text = base64Input();
    for (auto _ : state) {
        const QString back = decodePipeReply(encodePipeMessage(text));
        benchmark::DoNotOptimize(back.size());
    }
    state.SetBytesProcessed(state.iterations() * kBase64Bytes);
}
BENCHMARK(BM_Base64Ours)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Base64Coreutils(benchmark::State& state)
{
    const std::string file = gRoot + "/base64.in";
    std::ofstream(file, std::ios::binary) << base64Input().toStdString();
    const std::string command = "base64 -w0 '" + file + "' | base64 -d > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("coreutils base64 failed");
    state.SetBytesProcessed(state.iterations() * kBase64Bytes);
}
BENCHMARK(BM_Base64Coreutils)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/velmar-bench-escalation.XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    gRoot = pattern;
    ::chmod(gRoot.c_str(), 0755);
    ::setenv("VELMAR_MACHINE_ROOT", gRoot.c_str(), 1);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    VelmarBench::RealTimeRatioReporter reporter({
        {"BM_PingRoundTrip/manual_time", "BM_PythonEchoPing/manual_time", "Ping round trip / python3 echo"},
        {"BM_LargeRequestRoundTrip/manual_time", "BM_PythonEchoLargeRequest/manual_time",
         "32 KB request / python3 echo"},
        {"BM_Base64Ours/real_time", "BM_Base64Coreutils/real_time", "Base64 16 MiB / coreutils base64"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::system(("rm -rf '" + gRoot + "'").c_str());
    return 0;
}
