// The elevated copy of a staged client (10,000 small files in 50 folders and three 1 GiB files)
// into an empty and into a full install folder, beside `cp -a` doing the same; and, apart, the
// delete-lock pass that a copy over an install takes on every file it replaces.

#include "ThinSetup/controllers/UpdateController.h"
#include "ThinSetup/util/PlatformHelpers.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "bench/support/RealTimeRatioReporter.h"
#include "oslayer/Files.h"
#include "oslayer/MachineRoot.h"
#include "services/downloader/CRCMap.h"
#include "services/settings/SettingsManager.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

using namespace Velmar::ThinSetup;

namespace {

constexpr int kSmallFiles = 10000;
constexpr int kLargeFiles = 3;
constexpr qint64 kLargeBytes = qint64(1) << 30;

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        std::abort();
}

struct Setup {
    std::unique_ptr<ThinSetupArgsParser> switches;
    std::unique_ptr<VelmarInstallDetails> details;
    std::unique_ptr<UpdateController> controller;
    QStringList folders;
    QStringList files;
    QMap<QString, QString> links;
    QString install;
};

// The staged client, listed and recorded once.
Setup& setup()
{
    static Setup* made = [] {
        auto* s = new Setup;
        char name[] = "VelmarThinSetupInternal";
        char* argv[] = {name, nullptr};
        s->switches = std::make_unique<ThinSetupArgsParser>(1, argv);
        s->details = std::make_unique<VelmarInstallDetails>(s->switches.get());
        s->controller = std::make_unique<UpdateController>(s->details.get(), s->switches.get());
        s->install = scratch().path() + QStringLiteral("/machine/C/Program Files (x86)/Velmar");
        const std::string staged = s->details->getStagedUpdatePath().toStdString();
        run("mkdir -p '" + staged + "' && cd '" + staged +
            "' && python3 -c 'import os,random\nr=random.Random(3)\nfor i in range(10000):\n d=\"small/%02d\"%(i%50)\n"
            " os.makedirs(d,exist_ok=True)\n open(\"%s/f%05d.txt\"%(d,i),\"wb\").write(r.randbytes(r.randint(200,8000)))\n"
            "os.makedirs(\"large\",exist_ok=True)\nfor i in range(3):\n with open(\"large/blob%d.bin\"%i,\"wb\") as f:\n"
            "  for _ in range(1024): f.write(r.randbytes(1<<20))' && : > Velmar.exe");
        UnpackedFiles recorded;
        QDirIterator it(QString::fromStdString(staged), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            QCryptographicHash sha256(QCryptographicHash::Sha256);
            if (!file.open(QIODevice::ReadOnly) || !sha256.addData(&file))
                std::abort();
            recorded[path.mid(int(staged.size()) + 1)] = {Velmar::Downloader::CRCMap::CalculateCRCForFile(path),
                                                           QFileInfo(path).size(), sha256.result()};
        }
        if (!s->controller->updateStagedDataCrcMap(recorded).isNoError() ||
            !s->controller->findUpdateFiles(QString::fromStdString(staged) + QLatin1Char('/'), s->folders, s->files, s->links)
                 .isNoError())
            std::abort();
        // The client program is listed for the check that it is there; an empty stand-in carries
        // no signature, so it is not copied.
        s->files.removeAll(QStringLiteral("Velmar.exe"));
        return s;
    }();
    return *made;
}

void copyOnce(benchmark::State& state)
{
    Setup& s = setup();
    const ThinSetupError error = s.controller->copyUpdateFiles(s.install + QLatin1Char('/'),
                                                               s.details->getStagedUpdatePath() + QLatin1Char('/'),
                                                               s.folders, s.files, s.links);
    if (!error.isNoError()) {
        for (const auto* context : error.contexts)
            std::fprintf(stderr, "%s\n", context->message.toLocal8Bit().constData());
        state.SkipWithError("copy failed");
    }
}

void report(benchmark::State& state)
{
    state.SetBytesProcessed(state.iterations() * setup().controller->updateSize);
    state.counters["files"] =
        benchmark::Counter(double(kSmallFiles + kLargeFiles) * state.iterations(), benchmark::Counter::kIsRate);
}

void cpA(const Setup& s)
{
    run("mkdir -p '" + s.install.toStdString() + "' && cp -a '" + s.details->getStagedUpdatePath().toStdString() +
        "/.' '" + s.install.toStdString() + "/'");
}

void BM_SetupCopyIntoEmpty(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        state.PauseTiming();
        run("rm -rf '" + s.install.toStdString() + "' && sync");
        state.ResumeTiming();
        copyOnce(state);
        if (state.error_occurred())
            break;
    }
    report(state);
}

void BM_CpIntoEmpty(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        state.PauseTiming();
        run("rm -rf '" + s.install.toStdString() + "' && sync");
        state.ResumeTiming();
        cpA(s);
    }
    report(state);
}

void BM_SetupCopyOverFull(benchmark::State& state)
{
    Setup& s = setup();
    run("rm -rf '" + s.install.toStdString() + "'");
    cpA(s);
    for (auto _ : state) {
        state.PauseTiming();
        run("sync");
        state.ResumeTiming();
        copyOnce(state);
        if (state.error_occurred())
            break;
    }
    report(state);
}

void BM_CpOverFull(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        state.PauseTiming();
        run("sync");
        state.ResumeTiming();
        cpA(s);
    }
    report(state);
}

// The lock pass alone: a delete lock on every installed file, then closed.
void BM_LockPass(benchmark::State& state)
{
    Setup& s = setup();
    for (auto _ : state) {
        for (const QString& relative : s.files) {
            oslayer::FileHandle handle;
            if (!PlatformHelpers::getFileDeleteHandle(s.install + QLatin1Char('/') + relative, handle).isNoError())
                state.SkipWithError("lock failed");
            handle.Close();
        }
    }
    state.counters["files"] = benchmark::Counter(double(s.files.size()) * state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_SetupCopyIntoEmpty)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CpIntoEmpty)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_SetupCopyOverFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CpOverFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_LockPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString machine = scratch().path() + QStringLiteral("/machine");
    qputenv("VELMAR_MACHINE_ROOT", machine.toLocal8Bit());
    run("mkdir -p '" + machine.toStdString() + "'");
    if (oslayer::PrepareMachineRoot() != 0)
        return 1;
    Velmar::Services::SettingsManager::init(QString());
    benchmark::Initialize(&argc, argv);
    VelmarBench::RealTimeRatioReporter reporter({
        {"BM_SetupCopyIntoEmpty/iterations:2/real_time", "BM_CpIntoEmpty/iterations:2/real_time",
         "setup copy into an empty folder / cp -a"},
        {"BM_SetupCopyOverFull/iterations:2/real_time", "BM_CpOverFull/iterations:2/real_time",
         "setup copy over a full folder / cp -a"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
