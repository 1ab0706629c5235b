// The download channels beside what a user would pick instead: 16 MiB ranges through the HTTP
// channel against a bare QNetworkAccessManager GET with the same Range header in this process
// (goal: at least 0.9 of its bytes per second) and against `curl -s -r`; the file channel's reader
// against `dd bs=32k` and `curl file://` over the same file (goal: at least 0.5).

#include "services/downloader/FileChannel.h"
#include "services/downloader/HttpChannel.h"
#include "services/rest/NetworkAccessManager.h"
#include "helpers/HttpTestServer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <thread>

using namespace Velmar::Downloader;

namespace {

constexpr qint64 kRange = 16 * 1024 * 1024;
constexpr qint64 kSource = 64 * kRange;
constexpr qint64 kFileSize = 64 * 1024 * 1024;

VelmarTest::HttpTestServer* gServer = nullptr;
QString gFile;

class BufferSpy : public ChannelSpy {
public:
    QByteArray buffer = QByteArray(static_cast<int>(kRange), '\0');
    int received = 0;
    void reset() { received = 0; }
    void onConnected(ChannelInterface*) override {}
    void onDisconnected(ChannelInterface*) override {}
    void onError(ChannelInterface*, int) override {}
    void onBufferRequested(ChannelInterface*, int* size, char** out) override
    {
        const int remaining = buffer.size() - received;
        *size = qMin(*size, remaining);
        *out = buffer.data() + received;
    }
    void onDataReceived(ChannelInterface*, int bytes) override { received += bytes; }
};

QString rangeText(qint64 index)
{
    const qint64 first = (index % (kSource / kRange)) * kRange;
    return QStringLiteral("bytes=%1-%2").arg(first).arg(first + kRange - 1);
}

void waitForManager(QNetworkAccessManager* manager)
{
    QEventLoop loop;
    QObject::connect(manager, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_HttpChannelRange(benchmark::State& state)
{
    BufferSpy spy;
    HttpChannel channel({}, QString(), false);
    channel.SetUrl(gServer->url("/p").toString());
    channel.Connect();
    channel.SetAsync(true);
    channel.AddSpy(&spy);
    qint64 index = 0;
    for (auto _ : state) {
        spy.reset();
        channel.RemoveRequestHeader("Range");
        channel.SetRequestHeader("Range", rangeText(index++));
        channel.SendRequest("GET", "", "", {}, 0);
        waitForManager(Velmar::Services::NetworkAccessManager::threadDefaultInstance());
        if (spy.received != kRange || channel.GetLastError() != 0) {
            state.SkipWithError("short range");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kRange);
}

void BM_BareManagerRange(benchmark::State& state)
{
    QNetworkAccessManager manager;
    QByteArray buffer(static_cast<int>(kRange), '\0');
    qint64 index = 0;
    for (auto _ : state) {
        QNetworkRequest request(gServer->url("/p"));
        request.setRawHeader("Range", rangeText(index++).toLatin1());
        QNetworkReply* reply = manager.get(request);
        waitForManager(&manager);
        const qint64 read = reply->read(buffer.data(), buffer.size());
        delete reply;
        if (read != kRange) {
            state.SkipWithError("short range");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kRange);
}

void BM_CurlRange(benchmark::State& state)
{
    qint64 index = 0;
    for (auto _ : state) {
        const QString range = rangeText(index++).mid(6);
        if (QProcess::execute("curl", { "-s", "--noproxy", "*", "-r", range, "-o", "/dev/null",
                                        gServer->url("/p").toString() }) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kRange);
}

void BM_FileChannelReader(benchmark::State& state)
{
    BufferSpy spy;
    FileChannel channel;
    channel.SetUrl(QUrl::fromLocalFile(gFile).toString());
    channel.SetAsync(true);
    qint64 index = 0;
    for (auto _ : state) {
        spy.reset();
        channel.Connect(); // a finished request leaves the file open; a stopped one closed it
        channel.AddSpy(&spy);
        const qint64 first = (index++ % (kFileSize / kRange)) * kRange;
        channel.RemoveRequestHeader("Range");
        channel.SetRequestHeader("Range", QStringLiteral("bytes=%1-%2").arg(first).arg(first + kRange - 1));
        channel.SendRequest("GET", "", "", {}, 0);
        while (channel.IsTransferring())
            std::this_thread::yield();
        if (spy.received != kRange) {
            state.SkipWithError("short range");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kRange);
}

void BM_DdFile(benchmark::State& state)
{
    qint64 index = 0;
    for (auto _ : state) {
        const qint64 block = (index++ % (kFileSize / kRange)) * (kRange / 32768);
        if (QProcess::execute("dd", { "if=" + gFile, "of=/dev/null", "bs=32k", "status=none",
                                      QStringLiteral("skip=%1").arg(block), QStringLiteral("count=%1").arg(kRange / 32768) })
            != 0) {
            state.SkipWithError("dd failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kRange);
}

void BM_CurlFile(benchmark::State& state)
{
    qint64 index = 0;
    for (auto _ : state) {
        const qint64 first = (index++ % (kFileSize / kRange)) * kRange;
        if (QProcess::execute("curl", { "-s", "-r", QStringLiteral("%1-%2").arg(first).arg(first + kRange - 1), "-o",
                                        "/dev/null", QUrl::fromLocalFile(gFile).toString() })
            != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kRange);
}

BENCHMARK(BM_HttpChannelRange)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BareManagerRange)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CurlRange)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_FileChannelReader)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_DdFile)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CurlFile)->UseRealTime()->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir machineRoot;
    qputenv("VELMAR_MACHINE_ROOT", machineRoot.path().toUtf8());
    qputenv("no_proxy", "127.0.0.1");
    QCoreApplication app(argc, argv);
    VelmarTest::HttpTestServer server;
    server.route("GET", "/p", VelmarTest::rangeHandler(VelmarTest::BodySource::pattern(kSource)));
    gServer = &server;
    gFile = machineRoot.filePath("source.bin");
    {
        QFile file(gFile);
        file.open(QIODevice::WriteOnly);
        for (qint64 at = 0; at < kFileSize; at += kRange)
            file.write(VelmarTest::patternBytes(at, static_cast<int>(kRange)));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
