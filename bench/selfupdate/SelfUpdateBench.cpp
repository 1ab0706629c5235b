// The full check of staged data (every file's size and CRC-32 against the CRC map) over about
// 1 GiB of staged files, beside python3's zlib.crc32 over the same files.

#include "bench/support/RealTimeRatioReporter.h"
#include "oslayer/MachineRoot.h"
#include "services/downloader/CRCMap.h"
#include "services/downloader/CRCMapFactory.h"
#include "services/platform/PlatformServiceIdentity.h"
#include "services/selfupdate/SelfUpdateService.h"
#include "services/selfupdate/SelfUpdateStateFile.h"
#include "services/settings/SettingsManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

using Velmar::Downloader::CRCMap;
using Velmar::Downloader::CRCMapFactory;
using Velmar::Services::SelfUpdateService;

namespace {

const QString kVersion = QStringLiteral("10.6.0.1");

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

// 2,000 files of 32 KiB in 40 folders and three of 300 MiB, recorded in the map once.
const QString& staged()
{
    static const QString path = [] {
        SelfUpdateService* service = SelfUpdateService::instance();
        const QString work = service->workingPath();
        const QString folder = service->stagedPath();
        run("mkdir -p '" + folder.toStdString() + "' && cd '" + folder.toStdString()
            + "' && python3 -c 'import os,random\nr=random.Random(5)\nfor i in range(2000):\n d=\"small/%02d\"%(i%40)\n"
              " os.makedirs(d,exist_ok=True)\n open(\"%s/f%05d.bin\"%(d,i),\"wb\").write(r.randbytes(32768))\n"
              "os.makedirs(\"large\",exist_ok=True)\nfor i in range(3):\n with open(\"large/blob%d.bin\"%i,\"wb\") as f:\n"
              "  for _ in range(300): f.write(r.randbytes(1<<20))'");
        CRCMap* map = CRCMapFactory::instance()->getCRCMap(work + QStringLiteral("map.crc"));
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            map->AddModify(file.mid(folder.size()), CRCMap::CalculateCRCForFile(file), QFileInfo(file).size(),
                           CRCMap::GetCRCMapFriendlyContentIdHash(QStringLiteral("selfupdate")));
        }
        if (!map->Save())
            std::abort();
        CRCMapFactory::instance()->releaseCRCMap(map);
        QFile manifest(work + QStringLiteral("stagedupdate.json"));
        if (!manifest.open(QIODevice::WriteOnly))
            std::abort();
        manifest.write(Velmar::Services::stagedUpdateManifestText(kVersion));
        SelfUpdateService::release();
        return folder;
    }();
    return path;
}

void BM_ServiceValidation(benchmark::State& state)
{
    staged();
    for (auto _ : state) {
        // A new instance: the verified version is kept per instance.
        SelfUpdateService* service = SelfUpdateService::instance();
        if (!service->validateStagedUpdateData(kVersion))
            state.SkipWithError("validation failed");
        SelfUpdateService::release();
    }
}

void BM_PythonZlibCrc32(benchmark::State& state)
{
    const std::string folder = staged().toStdString();
    for (auto _ : state)
        run("python3 -c 'import os,zlib\nfor d,_,fs in os.walk(\"" + folder
            + "\"):\n for n in fs:\n  c=0\n  with open(os.path.join(d,n),\"rb\") as f:\n"
              "   while True:\n    b=f.read(1<<20)\n    if not b: break\n    c=zlib.crc32(b,c)'");
}

} // namespace

BENCHMARK(BM_ServiceValidation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PythonZlibCrc32)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString machine = scratch().path() + QStringLiteral("/machine");
    qputenv("VELMAR_MACHINE_ROOT", machine.toLocal8Bit());
    run("mkdir -p '" + machine.toStdString() + "'");
    if (oslayer::PrepareMachineRoot() != 0)
        return 1;
    Velmar::Services::SettingsManager::init(QString());
    Velmar::Services::PlatformService::init();
    benchmark::Initialize(&argc, argv);
    VelmarBench::RealTimeRatioReporter reporter("BM_ServiceValidation/iterations:3/real_time",
                                                "BM_PythonZlibCrc32/iterations:3/real_time",
                                                "staged-data validation / python3 zlib.crc32");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
