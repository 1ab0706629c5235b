// The elevated copy of a staged client into an empty and into a full install folder, beside `cp -a`
// doing the same, for two clients (the benchmarks' argument): 0, 10,000 small files in 50 folders
// and three 1 GiB files; 1, a real client's shape, about 1 GiB in 20,000 files (the payload the
// silent-install bench packs). And, apart, the delete-lock pass that a copy over an install takes
// on every file it replaces.

#include "PackageSigning.h"

#include "ThinSetup/controllers/UpdateController.h"
#include "ThinSetup/util/PlatformHelpers.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "bench/support/ClientPayload.h"
#include "bench/support/RealTimeRatioReporter.h"
#include "bench/support/Scratch.h"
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
#include <utility>
#include <vector>

using namespace Velmar::ThinSetup;

namespace {

using VelmarBench::run;
using VelmarBench::scratch;

struct Setup {
    std::unique_ptr<ThinSetupArgsParser> switches;
    std::unique_ptr<VelmarInstallDetails> details;
    std::unique_ptr<UpdateController> controller;
    QStringList folders;
    QStringList files;
    QMap<QString, QString> links;
    QString install;
};

// The first client: 10,000 small files of 200 to 8,000 random bytes in 50 folders, and three
// random 1 GiB files.
void writeSmallAndLarge(const std::string& staged)
{
    run("mkdir -p '" + staged + "' && cd '" + staged +
        "' && python3 -c 'import os,random\nr=random.Random(3)\nfor i in range(10000):\n d=\"small/%02d\"%(i%50)\n"
        " os.makedirs(d,exist_ok=True)\n open(\"%s/f%05d.txt\"%(d,i),\"wb\").write(r.randbytes(r.randint(200,8000)))\n"
        "os.makedirs(\"large\",exist_ok=True)\nfor i in range(3):\n with open(\"large/blob%d.bin\"%i,\"wb\") as f:\n"
        "  for _ in range(1024): f.write(r.randbytes(1<<20))'");
}

// The staged client of `shape`, listed and recorded when first asked for; one client is staged at
// a time (the machine has one Staged folder), so the benchmarks run one client's all together.
Setup& setup(int64_t shape)
{
    static int64_t stagedShape = -1;
    static Setup* made = nullptr;
    if (made && stagedShape == shape)
        return *made;
    delete made;
    made = new Setup;
    stagedShape = shape;
    Setup* s = made;
    char name[] = "VelmarThinSetupInternal";
    char* argv[] = {name, nullptr};
    s->switches = std::make_unique<ThinSetupArgsParser>(1, argv);
    s->details = std::make_unique<VelmarInstallDetails>(s->switches.get());
    s->controller = std::make_unique<UpdateController>(s->details.get(), s->switches.get());
    s->install = scratch().path() + QStringLiteral("/machine/C/Program Files (x86)/Velmar");
    const std::string staged = s->details->getStagedUpdatePath().toStdString();
    run("rm -rf '" + staged + "' '" + s->install.toStdString() + "'");
    if (shape == 0)
        writeSmallAndLarge(staged);
    else if (!VelmarBench::addPayload(staged, VelmarBench::kShapes[1]))
        std::abort();
    run("mkdir -p '" + staged + "' && : > '" + staged + "/Velmar.exe'");
    // The package's list of its files, signed as the maker signs it, whose signer the machine trusts.
    const VelmarTest::Signer signer = VelmarTest::developmentSigner();
    s->controller->availableUpdate.version = QStringLiteral("10.5.86.45038");
    if (!VelmarTest::signPackageFileList(staged, signer, s->controller->availableUpdate.version) || !VelmarTest::trustCertificate(oslayer::MachineRoot(), signer.certificate))
        std::abort();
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
    return *s;
}

void copyOnce(benchmark::State& state)
{
    Setup& s = setup(state.range(0));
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
    const Setup& s = setup(state.range(0));
    state.SetBytesProcessed(state.iterations() * s.controller->updateSize);
    state.counters["files"] = benchmark::Counter(double(s.files.size()) * state.iterations(), benchmark::Counter::kIsRate);
}

void cpA(const Setup& s)
{
    run("mkdir -p '" + s.install.toStdString() + "' && cp -a '" + s.details->getStagedUpdatePath().toStdString() +
        "/.' '" + s.install.toStdString() + "/'");
}

void BM_SetupCopyIntoEmpty(benchmark::State& state)
{
    Setup& s = setup(state.range(0));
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
    Setup& s = setup(state.range(0));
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
    Setup& s = setup(state.range(0));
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
    Setup& s = setup(state.range(0));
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
    Setup& s = setup(state.range(0));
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

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString machine = scratch().path() + QStringLiteral("/machine");
    qputenv("VELMAR_MACHINE_ROOT", machine.toLocal8Bit());
    run("mkdir -p '" + machine.toStdString() + "'");
    if (oslayer::PrepareMachineRoot() != 0)
        return 1;
    Velmar::Services::SettingsManager::init(QString());
    // One client's benchmarks all together, then the other's: each client is staged once.
    const char* const kClients[] = {"10,000 small files and 3 GiB", "1 GiB in 20,000 files"};
    std::vector<VelmarBench::RealTimeRatioReporter::Pair> ratios;
    for (int shape = 0; shape < 2; ++shape) {
        const std::string arg = "/" + std::to_string(shape);
        for (auto [name, function] : {std::pair {"BM_SetupCopyIntoEmpty", BM_SetupCopyIntoEmpty},
                                      std::pair {"BM_CpIntoEmpty", BM_CpIntoEmpty},
                                      std::pair {"BM_SetupCopyOverFull", BM_SetupCopyOverFull},
                                      std::pair {"BM_CpOverFull", BM_CpOverFull}})
            benchmark::RegisterBenchmark(name, function)->Arg(shape)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
        benchmark::RegisterBenchmark("BM_LockPass", BM_LockPass)->Arg(shape)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
        ratios.push_back({"BM_SetupCopyIntoEmpty" + arg + "/iterations:2/real_time", "BM_CpIntoEmpty" + arg + "/iterations:2/real_time",
                          std::string("setup copy into an empty folder / cp -a, ") + kClients[shape]});
        ratios.push_back({"BM_SetupCopyOverFull" + arg + "/iterations:2/real_time", "BM_CpOverFull" + arg + "/iterations:2/real_time",
                          std::string("setup copy over a full folder / cp -a, ") + kClients[shape]});
    }
    benchmark::Initialize(&argc, argv);
    VelmarBench::RealTimeRatioReporter reporter(ratios);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
