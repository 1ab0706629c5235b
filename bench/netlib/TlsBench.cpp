// TLS over loopback against `openssl s_server`: full handshakes (TLS 1.2 ECDHE-RSA with an RSA-2048
// certificate, TLS 1.2 ECDHE-ECDSA on P-256, TLS 1.3 on X25519; the server keeps no sessions and
// issues no tickets) beside `openssl s_time -new` on the same server, and a 64 MiB https download
// by the HTTP client beside `curl --cacert`. The counter "updates" is the handshake's count of
// `WexoSSLUpdate` calls.

#include "bench/support/RealTimeRatioReporter.h"
#include "netlib/Socket.h"
#include "netlib/WexoCert.h"
#include "netlib/WexoHttp.h"
#include "netlib/WexoLib.h"
#include "netlib/WexoSSL.h"
#include "netlib/WexoSSLInternal.h"
#include "tests/netlib/common/OpensslPeer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kDownloadBytes = 64LL << 20;

struct Kind {
    const char* label;
    std::vector<std::string> server; // after the certificates
    std::int32_t version;             // "vers" for our client, 0 for the default
    std::vector<std::string> sTime;   // s_time's choice
};

const Kind kKinds[] = {
    { "TLS 1.2 ECDHE-RSA", { "-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256" }, 0,
      { "-cipher", "ECDHE-RSA-AES128-GCM-SHA256" } },
    { "TLS 1.2 ECDHE-ECDSA", { "-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256" }, 0,
      { "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256" } },
    { "TLS 1.3 X25519", { "-tls1_3", "-groups", "X25519" }, 0x0304, {} },
};

// Certificates for "localhost" under a test root, and the file to download.
const std::string& folder()
{
    static const std::string made = [] {
        char pattern[] = "/tmp/bench_netlib_tls.XXXXXX";
        const char* dir = ::mkdtemp(pattern);
        if (!dir)
            return std::string();
        const std::string d = dir;
        const std::string command = std::string("bash ") + TLS_FIXTURES_SCRIPT + " " + d
            + " && head -c " + std::to_string(kDownloadBytes) + " /dev/zero > " + d + "/big64.bin";
        return std::system(command.c_str()) == 0 ? d : std::string();
    }();
    return made;
}

std::vector<std::string> serverArguments(const Kind& kind, bool www)
{
    std::vector<std::string> arguments { "-cert", "rsa.pem", "-key", "rsa.key", "-dcert", "ec.pem", "-dkey", "ec.key",
                                         "-no_cache", "-num_tickets", "0", www ? "-WWW" : "-www" };
    arguments.insert(arguments.end(), kind.server.begin(), kind.server.end());
    return arguments;
}

// One server per kind for the whole run.
NetlibTest::OpensslServer& server(std::size_t kind)
{
    static std::unique_ptr<NetlibTest::OpensslServer> servers[3];
    if (!servers[kind])
        servers[kind] = std::make_unique<NetlibTest::OpensslServer>(folder(), serverArguments(kKinds[kind], kind == 0));
    return *servers[kind];
}

bool startLibrary()
{
    if (folder().empty() || SocketCreate(0, 0, 0) != 0 || WexoSSLStartup() != 0)
        return false;
    // The CA-certificate client has a name but no reachable service: the test root is listed.
    SslMakerNamesGet()->caServiceBaseUrl = "http://127.0.0.1:9/ca";
    if (WexoCertCreate() != 0)
        return false;
    WexoCertControl(WexoLibSel("prld"), 0, 0, nullptr);
    WexoCertControl(WexoLibSel("snam"), 0, 0, const_cast<char*>("velmar-bench"));
    std::ifstream file(folder() + "/root.pem", std::ios::binary);
    const std::string root((std::istreambuf_iterator<char>(file)), {});
    return SslAddCaCertificates(root.c_str(), -1, 0, 0) == 1;
}

void BM_netlibHandshake(benchmark::State& state)
{
    const Kind& kind = kKinds[state.range(0)];
    const int port = server(static_cast<std::size_t>(state.range(0))).port();
    std::int64_t updates = 0;
    for (auto _ : state) {
        WexoSSLRef* ssl = WexoSSLCreate();
        if (kind.version)
            WexoSSLControl(ssl, WexoLibSel("vers"), kind.version, 0, nullptr);
        bool secure = WexoSSLConnect(ssl, 1, "localhost", 0x7F000001, port) == 0;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (secure && Clock::now() < deadline) {
            WexoSSLUpdate(ssl);
            ++updates;
            if (WexoSSLStat(ssl, WexoLibSel("fail"), nullptr, 0) != 0)
                secure = false;
            else if (WexoSSLStat(ssl, WexoLibSel("stat"), nullptr, 0) > 0)
                break;
            else
                SocketControl(nullptr, WexoLibSel("poll"), 2, nullptr, nullptr);
        }
        WexoSSLDestroy(ssl);
        if (!secure) {
            state.SkipWithError("handshake failed");
            return;
        }
    }
    state.counters["updates"] = benchmark::Counter(static_cast<double>(updates) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_netlibHandshake)->DenseRange(0, 2)->MinTime(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// Runs a program to its end; false when it did not start or failed.
bool run(const std::vector<std::string>& arguments, const std::string& output)
{
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const bool started = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return started && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// s_time for two seconds of new handshakes: the wall time per handshake.
void BM_opensslSTime(benchmark::State& state)
{
    const Kind& kind = kKinds[state.range(0)];
    const int port = server(static_cast<std::size_t>(state.range(0))).port();
    const std::string output = folder() + "/s_time.txt";
    for (auto _ : state) {
        std::vector<std::string> arguments { "openssl", "s_time", "-connect", "localhost:" + std::to_string(port),
                                             "-new", "-time", "2" };
        arguments.insert(arguments.end(), kind.sTime.begin(), kind.sTime.end());
        const auto start = Clock::now();
        const bool fine = run(arguments, output);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::ifstream file(output);
        const std::string text((std::istreambuf_iterator<char>(file)), {});
        const std::size_t line = text.find(" connections in ");
        const long count = line == std::string::npos ? 0 : std::atol(text.c_str() + text.rfind('\n', line) + 1);
        if (!fine || count <= 0) {
            state.SkipWithError("s_time failed");
            return;
        }
        state.SetIterationTime(seconds / static_cast<double>(count));
    }
}
BENCHMARK(BM_opensslSTime)->DenseRange(0, 2)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_netlibHttpsDownload(benchmark::State& state)
{
    const std::string url = "https://localhost:" + std::to_string(server(0).port()) + "/big64.bin";
    std::vector<char> piece(131072);
    for (auto _ : state) {
        WexoHttpRef* http = WexoHttpCreate(static_cast<std::int32_t>(piece.size()));
        WexoHttpGet(http, url.c_str(), 0);
        std::int64_t total = 0;
        for (;;) {
            WexoHttpUpdate(http);
            const std::int32_t n = WexoHttpRecv(http, piece.data(), 1, static_cast<std::int32_t>(piece.size()));
            if (n > 0) {
                total += n;
                continue;
            }
            if (n != 0 && n != -3)
                break;
            SocketControl(nullptr, WexoLibSel("poll"), 10, nullptr, nullptr);
        }
        WexoHttpDestroy(http);
        if (total != kDownloadBytes) {
            state.SkipWithError("short body");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kDownloadBytes);
}
BENCHMARK(BM_netlibHttpsDownload)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_curlHttpsDownload(benchmark::State& state)
{
    const std::string url = "https://localhost:" + std::to_string(server(0).port()) + "/big64.bin";
    for (auto _ : state) {
        if (!run({ "curl", "-s", "-o", "/dev/null", "--cacert", folder() + "/root.pem", url }, "/dev/null")) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * kDownloadBytes);
}
BENCHMARK(BM_curlHttpsDownload)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!startLibrary()) {
        std::fprintf(stderr, "the fixtures or the library could not be set up\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    using Pair = VelmarBench::RealTimeRatioReporter::Pair;
    std::vector<Pair> pairs;
    for (int k = 0; k < 3; ++k)
        pairs.push_back({ "BM_netlibHandshake/" + std::to_string(k) + "/min_time:2.000/real_time",
                          "BM_opensslSTime/" + std::to_string(k) + "/iterations:2/manual_time",
                          std::string(kKinds[k].label) + " handshake / s_time" });
    pairs.push_back({ "BM_netlibHttpsDownload/iterations:3/real_time", "BM_curlHttpsDownload/iterations:3/real_time",
                      "64 MiB https download / curl" });
    VelmarBench::RealTimeRatioReporter reporter(pairs);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    WexoCertDestroy();
    WexoSSLShutdown();
    SocketDestroy(0);
    return 0;
}
