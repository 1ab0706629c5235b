// parseConfiguration of a 100 KB configuration file against what a user would run to read the
// same file (`openssl enc -d -aes-128-ecb -base64 -A | xmllint --noout -`). Prints the time
// ratio after the table.

#include "bench/support/RealTimeRatioReporter.h"
#include "services/config/VelmarConfigService.h"
#include "services/settings/SettingDefinitions.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Velmar::Services;

namespace {

const char kKeyHex[] = "426eeb4f35b86cbc7d7159f61dde6426";

// The encrypted file, made once in a folder of its own.
const std::string& wadFile()
{
    static const std::string path = [] {
        char folder[] = "/tmp/velmar-dynconfig-bench-XXXXXX";
        if (!mkdtemp(folder))
            return std::string();
        QByteArray xml = "<VelmarConfig><ConnectionURLs><URLs>\n";
        for (int i = 0; xml.size() < 100 * 1024; ++i)
            xml += "<URL name=\"Service" + QByteArray::number(i) + "URL\" value=\"https://service"
                   + QByteArray::number(i) + ".example.test/{cmsstage}path?x=1\"/>\n";
        xml += "</URLs></ConnectionURLs></VelmarConfig>\n";
        const std::string plain = std::string(folder) + "/config.xml";
        const std::string wad = std::string(folder) + "/config.wad";
        QFile file(QString::fromStdString(plain));
        if (!file.open(QIODevice::WriteOnly) || file.write(xml) != xml.size())
            return std::string();
        file.close();
        const std::string command = std::string("openssl enc -aes-128-ecb -K ") + kKeyHex + " -base64 -A < '"
                                    + plain + "' > '" + wad + "'";
        return std::system(command.c_str()) == 0 ? wad : std::string();
    }();
    return path;
}

void BM_parseConfiguration(benchmark::State& state)
{
    if (wadFile().empty()) {
        state.SkipWithError("openssl could not make the file");
        return;
    }
    SETTING_EnvironmentName.updateDefaultValue(Variant(QStringLiteral("integration")));
    SETTING_OverrideInitURL.updateDefaultValue(Variant(QString::fromStdString(wadFile())));
    VelmarConfigService::init();
    VelmarConfigService* service = VelmarConfigService::instance();
    for (auto _ : state) {
        if (!service->parseConfiguration()) {
            state.SkipWithError("the file did not parse");
            break;
        }
    }
    VelmarConfigService::release();
}
BENCHMARK(BM_parseConfiguration)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_opensslXmllint(benchmark::State& state)
{
    if (wadFile().empty()) {
        state.SkipWithError("openssl could not make the file");
        return;
    }
    const std::string command = std::string("openssl enc -d -aes-128-ecb -K ") + kKeyHex + " -base64 -A < '"
                                + wadFile() + "' | xmllint --noout -";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("openssl or xmllint failed");
            break;
        }
    }
}
// The work happens in child processes, so only wall time means anything here.
BENCHMARK(BM_opensslXmllint)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    VelmarBench::RealTimeRatioReporter reporter("BM_parseConfiguration/real_time", "BM_opensslXmllint/real_time",
                                                "parseConfiguration / openssl | xmllint");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (!wadFile().empty())
        QDir(QFileInfo(QString::fromStdString(wadFile())).absolutePath()).removeRecursively();
    return 0;
}
