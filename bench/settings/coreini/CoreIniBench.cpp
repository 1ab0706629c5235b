// loadOverrideSettings (one read and parse of the file answering the 210 fixed keys and every key
// the generic pass finds, plus one search of the whole text per product prefix) on a file holding
// every fixed key and on one with two 1 MB values, against one QSettings(IniFormat) read of the
// same file. The counter "vs_QSettings" is the load's time as a multiple of that read.
#include "services/settings/SettingsManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace Velmar::Services;

namespace {

QString sAllPairsIni;
QString sLargeValuesIni;
std::string sRoot;

// Registered before the settings singletons exist, so it runs after they are gone: they still
// write into the machine root (a lock file) while the process ends.
void removeRoot()
{
    std::error_code ignored;
    std::filesystem::remove_all(sRoot, ignored);
}

QString writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(content);
    return path;
}

// One plain read: the file parsed and every value fetched.
double qsettingsReadSeconds(const QString& path)
{
    constexpr int kRounds = 5;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRounds; ++i) {
        QSettings ini(path, QSettings::IniFormat);
        for (const QString& key : ini.allKeys())
            benchmark::DoNotOptimize(ini.value(key));
    }
    return timer.nsecsElapsed() / 1e9 / kRounds;
}

void BM_loadOverrideSettings(benchmark::State& state, const QString* path)
{
    const double plain = qsettingsReadSeconds(*path);
    SettingsManager::updateOverrideYarroCorePath(*path);
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        SettingsManager::instance()->loadOverrideSettings();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        total += elapsed.count();
    }
    state.counters["vs_QSettings"] = total / state.iterations() / plain;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    char pattern[] = "/tmp/bench_coreini-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    sRoot = pattern;
    std::atexit(removeRoot);
    const QString root = QFile::decodeName(pattern);
    setenv("VELMAR_MACHINE_ROOT", pattern, 1);
    QDir().mkpath(root + "/C/ProgramData/Velmar");

    QFile fixture(QStringLiteral(VELMAR_FIXTURES "/coreini/all-pairs.ini"));
    if (!fixture.open(QIODevice::ReadOnly))
        return 1;
    sAllPairsIni = writeFile(root + "/all-pairs.ini", fixture.readAll());
    const QByteArray megabyte(1 << 20, 'a');
    sLargeValuesIni = writeFile(root + "/large-values.ini",
                                "[URLS]\nVelmarAccountURL=" + megabyte + "\n[QA]\nKGLTimer=7\n"
                                    "OverrideVersion::Big=" + megabyte + "\n");
    SettingsManager::init(sAllPairsIni);

    benchmark::RegisterBenchmark("loadOverrideSettings/210 entries", BM_loadOverrideSettings,
                                 &sAllPairsIni)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("loadOverrideSettings/1 MB values", BM_loadOverrideSettings,
                                 &sLargeValuesIni)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
