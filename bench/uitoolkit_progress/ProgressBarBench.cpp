// CPU cost of animated progress bars: 20 toolkit bars with their moving barber-pole overlay against
// 20 busy QProgressBars (the style's own animation), each set shown for 5 seconds of event loop.
// The figure is the process CPU time spent in that loop.
#include "UIToolkit/VelmarCommonUI.h"
#include "UIToolkit/VelmarProgressBar.h"

#include "bench/support/RealTimeRatioReporter.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>

namespace {

constexpr int kBars = 20;
constexpr int kRunMs = 5000;

double ProcessCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Shows the window and runs its event loop for the run time; the CPU seconds it took.
double AnimateFor(QWidget& window)
{
    window.show();
    QCoreApplication::processEvents();
    const double start = ProcessCpuSeconds();
    // The event loop sleeps between the bars' timers, as an application's does.
    QEventLoop loop;
    QTimer::singleShot(kRunMs, &loop, &QEventLoop::quit);
    loop.exec();
    return ProcessCpuSeconds() - start;
}

template <typename MakeBar>
void RunBars(benchmark::State& state, MakeBar make)
{
    for (auto _ : state) {
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        for (int i = 0; i < kBars; ++i)
            column->addWidget(make(&window, i));
        window.resize(400, 30 * kBars);
        state.SetIterationTime(AnimateFor(window));
    }
}

void BM_VelmarProgressBarAnimated(benchmark::State& state)
{
    RunBars(state, [](QWidget* parent, int i) {
        auto* bar = new Velmar::UIToolkit::VelmarProgressBar(parent);
        bar->setValue(20 + 3 * i);
        return bar;
    });
}

void BM_QProgressBarBusy(benchmark::State& state)
{
    RunBars(state, [](QWidget* parent, int) {
        auto* bar = new QProgressBar(parent);
        bar->setRange(0, 0);
        return bar;
    });
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    Velmar::UIToolkit::VelmarCommonUI::initCommonControls();
    Velmar::UIToolkit::VelmarCommonUI::changeCurrentLang(QStringLiteral("en_US"));

    benchmark::RegisterBenchmark("BM_VelmarProgressBarAnimated", BM_VelmarProgressBarAnimated)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_QProgressBarBusy", BM_QProgressBarBusy)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    VelmarBench::RealTimeRatioReporter reporter(
        "BM_VelmarProgressBarAnimated/iterations:1/manual_time", "BM_QProgressBarBusy/iterations:1/manual_time",
        "CPU time of 20 animated toolkit bars / 20 busy QProgressBars, 5 s each");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
