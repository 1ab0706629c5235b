// The setup's local HTTP server beside `python3 -m http.server` on the same folder, both on
// loopback: requests a second for a 2 KiB page file (20,000 requests from 8 clients at once, each
// request on a connection of its own, as the page's loads are) and MB/s for a 20 MB video file
// fetched by curl. The clients speak HTTP/1.1 (the server refuses 1.0, so `ab` cannot be used).

#include "bench/support/RealTimeRatioReporter.h"

#include "LocalHost/LocalHostServer.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/ThinSetupLocalHostServiceConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRequests = 20000;
constexpr int kClients = 8;
constexpr qint64 kBigBytes = 20LL * 1000 * 1000;

struct Folder {
    Folder()
    {
        QFile page(dir.path() + QStringLiteral("/page.html"));
        page.open(QIODevice::WriteOnly);
        page.write(QByteArray(2048, 'p'));
        QFile big(dir.path() + QStringLiteral("/big.webm"));
        big.open(QIODevice::WriteOnly);
        big.write(QByteArray(int(kBigBytes), 'v'));
        QFile config(dir.path() + QStringLiteral("/setup.json"));
        config.open(QIODevice::WriteOnly);
        config.write("{}");
    }
    QTemporaryDir dir;
};

Folder& folder()
{
    static Folder instance;
    return instance;
}

// The setup's server, serving the folder as its branding folder.
quint16 ourPort()
{
    static quint16 port = [] {
        static QByteArray program("setup");
        static QByteArray branding = "/SetupConfig:" + (folder().dir.path() + QStringLiteral("/setup.json")).toUtf8();
        static char* argv[] = { program.data(), branding.data() };
        static Velmar::ThinSetup::ThinSetupArgsParser switches(2, argv);
        Velmar::Sdk::LocalHost::startLocalHostServer(
            new Velmar::ThinSetup::LocalHost::ThinSetupLocalHostServiceConfig(nullptr, &switches, nullptr), false);
        return Velmar::Sdk::LocalHost::listeningPort();
    }();
    return port;
}

bool reachable(quint16 port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// python3's server on a free port of the same folder, for the whole run.
quint16 pythonPort()
{
    static QProcess process;
    static quint16 port = [] {
        QTcpServer probe;
        probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
        const quint16 free = probe.serverPort();
        probe.close();
        // Its log line for every request would fill a pipe nobody reads and stop the server.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(QStringLiteral("python3"), { QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(free),
                                                   QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                                                   QStringLiteral("--directory"), folder().dir.path() });
        process.waitForStarted();
        for (int i = 0; i < 200 && !reachable(free); ++i)
            QThread::msleep(25);
        return free;
    }();
    return port;
}

// One request on a connection of its own; the bytes of the whole answer.
size_t fetch(quint16 port, const std::string& request)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size_t total = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && send(fd, request.data(), request.size(), 0) == ssize_t(request.size())) {
        char buffer[8192];
        for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;)
            total += size_t(got);
    }
    close(fd);
    return total;
}

void manyRequests(benchmark::State& state, quint16 port, const std::string& path)
{
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
        + "\r\nConnection: close\r\n\r\n";
    for (auto _ : state) {
        std::atomic<int> next { 0 };
        std::atomic<int> short_answers { 0 };
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c)
            clients.emplace_back([&] {
                while (next.fetch_add(1) < kRequests) {
                    if (fetch(port, request) < 2048)
                        ++short_answers;
                }
            });
        for (std::thread& client : clients)
            client.join();
        if (short_answers > 0)
            state.SkipWithError("a request was not answered in full");
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}

void BM_PageOurs(benchmark::State& state)
{
    manyRequests(state, ourPort(), "/static/thinsetup/page.html");
}

void BM_PagePython(benchmark::State& state)
{
    manyRequests(state, pythonPort(), "/page.html");
}

void bigFile(benchmark::State& state, const QString& url)
{
    for (auto _ : state) {
        QProcess curl;
        curl.start(QStringLiteral("curl"), { QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                             QStringLiteral("-w"), QStringLiteral("%{size_download}"), url });
        curl.waitForFinished(120000);
        if (curl.readAllStandardOutput().toLongLong() != kBigBytes)
            state.SkipWithError("the file did not arrive whole");
    }
    state.SetBytesProcessed(state.iterations() * kBigBytes);
}

void BM_BigFileOurs(benchmark::State& state)
{
    bigFile(state, QStringLiteral("http://127.0.0.1:%1/static/thinsetup/big.webm").arg(ourPort()));
}

void BM_BigFilePython(benchmark::State& state)
{
    bigFile(state, QStringLiteral("http://127.0.0.1:%1/big.webm").arg(pythonPort()));
}

} // namespace

BENCHMARK(BM_PageOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_PagePython)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BigFileOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_BigFilePython)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    VelmarBench::RealTimeRatioReporter reporter({
        { "BM_PageOurs/iterations:1/real_time", "BM_PagePython/iterations:1/real_time",
          "20,000 requests for 2 KiB, 8 clients: ours / python3 http.server (time; below 1 is faster)" },
        { "BM_BigFileOurs/iterations:5/real_time", "BM_BigFilePython/iterations:5/real_time",
          "20 MB by curl: ours / python3 http.server (time; below 1 is faster)" },
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
