// The HTTP client fetching 256 MiB from a loopback server (with a Content-Length and chunked;
// client buffers of 4096 and 131,072 bytes), pumped with "poll" waits, beside `curl -s -o
// /dev/null` of the same URL, the tool a user would pick. Real time is compared by the reporter;
// CPU time of our client (this thread) and of curl (the child's user and system time) is
// reported as the counter "cpu_s".

#include "bench/support/RealTimeRatioReporter.h"
#include "netlib/Socket.h"
#include "netlib/WexoHttp.h"
#include "netlib/WexoLib.h"
#include "tests/helpers/LoopbackListener.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr std::int64_t kBytes = 256LL << 20;
constexpr std::size_t kBlock = 1 << 20;

constexpr std::int32_t sel(const char (&t)[5])
{
    return WexoLibTag(t[0], t[1], t[2], t[3]);
}

bool sendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Serves GET /length and GET /chunked, one request per connection, until the program ends.
class Server {
public:
    Server()
        : mBlock(kBlock, 'x')
    {
        mListener = VelmarTest::listenOnLoopback(&mPort, 8);
        std::thread([this] { run(); }).detach();
    }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(mPort) + path; }

private:
    void run()
    {
        for (;;) {
            const int fd = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::thread([this, fd] { serve(fd); }).detach();
        }
    }
    void serve(int fd)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            request.append(buffer, static_cast<std::size_t>(n));
        }
        const bool chunked = request.find("/chunked") != std::string::npos;
        std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
        head += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: " + std::to_string(kBytes) + "\r\n\r\n";
        bool fine = sendAll(fd, head.data(), head.size());
        char size[32];
        const int sizeLength = std::snprintf(size, sizeof size, "%zx\r\n", kBlock);
        for (std::int64_t sent = 0; fine && sent < kBytes; sent += static_cast<std::int64_t>(kBlock)) {
            if (chunked)
                fine = sendAll(fd, size, static_cast<std::size_t>(sizeLength));
            fine = fine && sendAll(fd, mBlock.data(), mBlock.size());
            if (chunked)
                fine = fine && sendAll(fd, "\r\n", 2);
        }
        if (fine && chunked)
            sendAll(fd, "0\r\n\r\n", 5);
        ::shutdown(fd, SHUT_WR);
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(fd);
    }

    std::string mBlock;
    int mListener = -1;
    std::uint16_t mPort = 0;
};

Server& server()
{
    static Server instance;
    return instance;
}

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_netlibHttp(benchmark::State& state)
{
    const bool chunked = state.range(0) != 0;
    const std::int32_t bufferSize = static_cast<std::int32_t>(state.range(1));
    const std::string url = server().url(chunked ? "/chunked" : "/length");
    std::vector<char> piece(static_cast<std::size_t>(bufferSize));
    double cpu = 0;
    for (auto _ : state) {
        const double cpuBefore = threadCpuSeconds();
        WexoHttpRef* http = WexoHttpCreate(bufferSize);
        WexoHttpGet(http, url.c_str(), 0);
        std::int64_t total = 0;
        for (;;) {
            WexoHttpUpdate(http);
            const std::int32_t n = WexoHttpRecv(http, piece.data(), 1, bufferSize);
            if (n > 0) {
                total += n;
                continue;
            }
            if (n != 0 && n != -3)
                break;
            SocketControl(nullptr, sel("poll"), 10, nullptr, nullptr);
        }
        WexoHttpDestroy(http);
        cpu += threadCpuSeconds() - cpuBefore;
        if (total != kBytes)
            state.SkipWithError("short body");
    }
    state.counters["cpu_s"] = benchmark::Counter(cpu / static_cast<double>(state.iterations()));
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_netlibHttp)->Args({ 0, 4096 })->Args({ 0, 131072 })->Args({ 1, 4096 })->Args({ 1, 131072 })
    ->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_curl(benchmark::State& state)
{
    const std::string url = server().url(state.range(0) ? "/chunked" : "/length");
    double cpu = 0;
    for (auto _ : state) {
        const char* arguments[] = { "curl", "-s", "-o", "/dev/null", url.c_str(), nullptr };
        pid_t child = 0;
        if (posix_spawnp(&child, "curl", nullptr, nullptr, const_cast<char**>(arguments), environ) != 0) {
            state.SkipWithError("curl did not start");
            return;
        }
        int status = 0;
        rusage usage {};
        wait4(child, &status, 0, &usage);
        cpu += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("curl failed");
    }
    state.counters["cpu_s"] = benchmark::Counter(cpu / static_cast<double>(state.iterations()));
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_curl)->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    SocketCreate(0, 0, 0);
    benchmark::Initialize(&argc, argv);
    using Pair = VelmarBench::RealTimeRatioReporter::Pair;
    VelmarBench::RealTimeRatioReporter reporter(std::vector<Pair> {
        { "BM_netlibHttp/0/4096/iterations:3/real_time", "BM_curl/0/iterations:3/real_time", "length, 4096 / curl" },
        { "BM_netlibHttp/0/131072/iterations:3/real_time", "BM_curl/0/iterations:3/real_time", "length, 131072 / curl" },
        { "BM_netlibHttp/1/4096/iterations:3/real_time", "BM_curl/1/iterations:3/real_time", "chunked, 4096 / curl" },
        { "BM_netlibHttp/1/131072/iterations:3/real_time", "BM_curl/1/iterations:3/real_time", "chunked, 131072 / curl" },
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    SocketDestroy(0);
    return 0;
}
