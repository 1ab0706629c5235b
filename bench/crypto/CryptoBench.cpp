// The system's AES and the Blowfish path of the crypto service against `openssl speed` on the
// same machine, reported as ratios (own throughput / openssl's). The AES comparison runs twice:
// against openssl as it comes (AES-NI where the processor has it) and with AES-NI masked, which
// is the fair comparison for a table-driven cipher.
#include "services/crypto/CryptoService.h"
#include "services/crypto/Rijndael.h"

#include <QByteArray>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using Velmar::Services::CryptoService;
using Velmar::Services::Rijndael;

namespace {

constexpr int kBlock = 16384;

void BM_RijndaelEcb128(benchmark::State& state)
{
    const std::vector<unsigned char> key(16, 0x2b);
    std::vector<unsigned char> in(kBlock - 1, 0x5a);
    std::vector<unsigned char> out(kBlock);
    Rijndael cipher;
    cipher.setup(Rijndael::ECB, Rijndael::Encrypt, key.data(), Rijndael::Key16Bytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(cipher.encryptPadded(in.data(), static_cast<int>(in.size()), out.data()));
    state.SetBytesProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_RijndaelEcb128);

void BM_CryptoServiceBlowfishCbc(benchmark::State& state)
{
    const QByteArray key(8, 'k');
    const QByteArray data(kBlock, 'd');
    for (auto _ : state) {
        QByteArray out;
        out.reserve(kBlock + 8);
        benchmark::DoNotOptimize(CryptoService::encryptEVP(out, data, key, CryptoService::Blowfish, CryptoService::CBC));
    }
    state.SetBytesProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_CryptoServiceBlowfishCbc);

// Keeps every run's throughput for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end())
                throughput[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> throughput;
};

// Bytes per second of `openssl speed` for 16 KiB blocks, or 0 when it cannot be run.
double opensslSpeed(const std::string& environment, const std::string& arguments)
{
    const std::string command = environment + " openssl speed -seconds 1 -bytes 16384 " + arguments + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return 0;
    std::string output;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    pclose(pipe);
    // The last line: "<cipher name>  <kilobytes per second>k".
    std::istringstream lines(output);
    std::string line, last;
    while (std::getline(lines, line))
        if (!line.empty())
            last = line;
    const auto k = last.rfind('k');
    const auto space = last.rfind(' ', k);
    if (k == std::string::npos || space == std::string::npos)
        return 0;
    return std::stod(last.substr(space + 1, k - space - 1)) * 1000.0;
}

void printRatio(const char* label, double own, double theirs)
{
    if (own <= 0 || theirs <= 0)
        std::printf("%-48s n/a\n", label);
    else
        std::printf("%-48s %.3f  (own %.1f MB/s, openssl %.1f MB/s)\n", label, own / theirs, own / 1e6, theirs / 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double aes = reporter.throughput["BM_RijndaelEcb128"];
    const double blowfish = reporter.throughput["BM_CryptoServiceBlowfishCbc"];
    std::printf("\nRatio own / openssl (higher is better for us):\n");
    printRatio("AES-128-ECB vs openssl speed -evp aes-128-ecb", aes, opensslSpeed("", "-evp aes-128-ecb"));
    // Capability bits 57 (AES-NI) and 33 (PCLMULQDQ) off: openssl's own table-driven code.
    printRatio("AES-128-ECB vs the same with AES-NI masked", aes,
               opensslSpeed("OPENSSL_ia32cap='~0x200000200000000'", "-evp aes-128-ecb"));
    printRatio("Blowfish-CBC vs openssl speed -evp bf-cbc", blowfish,
               opensslSpeed("", "-provider legacy -provider default -evp bf-cbc"));
    benchmark::Shutdown();
    return 0;
}
