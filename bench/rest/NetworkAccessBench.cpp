// Requests through the per-thread network access manager beside a bare QNetworkAccessManager, on
// 1, 2 and 4 threads against a local server: the standard headers, settings reads and shared
// cookie jar should cost little per request, and the shared locks must not flatten the scaling.
// Compare the two rows of the same thread count (items_per_second); `curl --parallel` against the
// same server is the outside figure.

#include "services/rest/NetworkAccessManager.h"
#include "helpers/HttpTestServer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

VelmarTest::HttpTestServer* gServer = nullptr;

bool getOnce(QNetworkAccessManager& manager, const QUrl& url)
{
    QNetworkReply* reply = manager.get(QNetworkRequest(url));
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const bool ok = reply->error() == QNetworkReply::NoError && reply->readAll().size() == 512;
    delete reply;
    return ok;
}

void run(benchmark::State& state, QNetworkAccessManager& manager)
{
    const QUrl url = gServer->url(QStringLiteral("/small"));
    for (auto _ : state) {
        if (!getOnce(manager, url)) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BareManager(benchmark::State& state)
{
    QNetworkAccessManager manager;
    run(state, manager);
}

void BM_ThreadDefaultInstance(benchmark::State& state)
{
    run(state, *Velmar::Services::NetworkAccessManager::threadDefaultInstance());
}

BENCHMARK(BM_BareManager)->Threads(1)->Threads(2)->Threads(4)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_ThreadDefaultInstance)->Threads(1)->Threads(2)->Threads(4)->UseRealTime()->MinTime(0.5);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir machineRoot;
    qputenv("VELMAR_MACHINE_ROOT", machineRoot.path().toUtf8());
    qputenv("no_proxy", "127.0.0.1");
    QCoreApplication app(argc, argv);
    VelmarTest::HttpTestServer server;
    VelmarTest::HttpResponse small;
    small.body = QByteArray(512, 'x');
    server.route("GET", "/small", small);
    gServer = &server;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
