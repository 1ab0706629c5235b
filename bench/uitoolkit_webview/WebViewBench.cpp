// The web view container against a bare web engine view: from the load of a small local page to
// the container's sizeUpdated (spinner, injected CSS, content sizing), against the bare view's
// loadFinished. Two pages of different sizes take turns, so that every load resizes. Needs an X
// server (xvfb-run -a).
#include "UIToolkit/VelmarCommonUI.h"
#include "UIToolkit/VelmarWebView.h"

#include "bench/support/RealTimeRatioReporter.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

QUrl gPages[2];

// Runs the event loop until `signal` of `sender` fires (at most 20 s).
template <typename Sender, typename Signal>
void WaitFor(Sender* sender, Signal signal)
{
    QEventLoop loop;
    QObject::connect(sender, signal, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_VelmarWebViewLoadToSized(benchmark::State& state)
{
    QWidget holder;
    auto* view = new Velmar::UIToolkit::VelmarWebView(&holder);
    view->setHasSpinner(true);
    holder.resize(500, 400);
    holder.show();
    int turn = 0;
    for (auto _ : state) {
        view->webview()->load(gPages[turn++ % 2]);
        WaitFor(view, &Velmar::UIToolkit::VelmarWebView::sizeUpdated);
    }
}

void BM_QWebEngineViewLoadFinished(benchmark::State& state)
{
    QWidget holder;
    auto* view = new QWebEngineView(&holder);
    holder.resize(500, 400);
    holder.show();
    int turn = 0;
    for (auto _ : state) {
        view->load(gPages[turn++ % 2]);
        WaitFor(view, &QWebEngineView::loadFinished);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    for (int i = 0; i < 2; ++i) {
        const QString path = dir.filePath(QStringLiteral("page%1.html").arg(i));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("<html><body style='margin:0'><div style='width:%1px;height:%2px'>page</div>"
                                  "</body></html>")
                       .arg(300 + 20 * i)
                       .arg(200 + 10 * i)
                       .toUtf8());
        file.close();
        gPages[i] = QUrl::fromLocalFile(path);
    }
    Velmar::UIToolkit::VelmarCommonUI::initCommonControls();
    Velmar::UIToolkit::VelmarCommonUI::changeCurrentLang(QStringLiteral("en_US"));
    {
        // The engine's processes start once, before either side is timed.
        QWebEngineView warm;
        warm.show();
        warm.load(gPages[0]);
        WaitFor(&warm, &QWebEngineView::loadFinished);
    }

    benchmark::RegisterBenchmark("BM_VelmarWebViewLoadToSized", BM_VelmarWebViewLoadToSized)->UseRealTime();
    benchmark::RegisterBenchmark("BM_QWebEngineViewLoadFinished", BM_QWebEngineViewLoadFinished)->UseRealTime();
    VelmarBench::RealTimeRatioReporter reporter("BM_VelmarWebViewLoadToSized/real_time",
                                                "BM_QWebEngineViewLoadFinished/real_time",
                                                "VelmarWebView load to sizeUpdated / QWebEngineView load to loadFinished");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
