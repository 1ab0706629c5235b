// The HTTP client beside curl, the reference a user would trust: the same server answers both,
// and the bodies and final status codes must be equal.

#include "netlib/Socket.h"
#include "netlib/WexoHttp.h"
#include "netlib/WexoLib.h"

#include "helpers/RawTcpServer.h"
#include "helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using VelmarTest::RawConnection;
using VelmarTest::RawTcpServer;

namespace {

// curl's output for `arguments` (the URL last) and its "%{http_code}".
std::string curl(const std::string& arguments, std::string* code)
{
    const std::string command = "curl -s -w '\\n%{http_code}' " + arguments;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[65536];
    std::size_t n = 0;
    while (pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    if (pipe)
        ::pclose(pipe);
    const std::size_t newline = output.rfind('\n');
    *code = output.substr(newline + 1);
    return output.substr(0, newline);
}

// Our client's body and final status code.
std::string ours(const std::string& url, std::int32_t* code)
{
    WexoHttpRef* http = WexoHttpCreate(131072);
    WexoHttpGet(http, url.c_str(), 0);
    std::string body;
    std::string piece(65536, '\0');
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        WexoHttpUpdate(http);
        const std::int32_t n = WexoHttpRecv(http, &piece[0], 1, static_cast<std::int32_t>(piece.size()));
        if (n > 0)
            body.append(piece.data(), static_cast<std::size_t>(n));
        else if (n != 0 && n != -3)
            break;
        else
            SocketControl(nullptr, WexoLibSel("poll"), 10, nullptr, nullptr);
    }
    *code = WexoHttpStatus(http, WexoLibSel("code"), nullptr, 0);
    WexoHttpDestroy(http);
    return body;
}

RawTcpServer::Script reply(const std::string& bytes)
{
    return [bytes](RawConnection& c) {
        if (c.readRequest().empty())
            return;
        c.send(bytes);
    };
}

class CurlReference : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SocketCreate(0, 0, 0), 0); }
    void TearDown() override { EXPECT_EQ(SocketDestroy(0), 0); }
};

TEST_F(CurlReference, SameBodiesAndCodes)
{
    const std::string plain = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\nhello world";
    const std::string chunked = "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                "3\r\nabc\r\n10\r\n0123456789abcdef\r\n0\r\n\r\n";
    for (const std::string& bytes : { plain, chunked }) {
        RawTcpServer server(reply(bytes));
        std::string curlCode;
        const std::string expected = curl(server.url("/r"), &curlCode);
        std::int32_t code = 0;
        EXPECT_EQ(ours(server.url("/r"), &code), expected);
        EXPECT_EQ(std::to_string(code), curlCode);
    }
}

TEST_F(CurlReference, ThreeStepRedirectChain)
{
    auto hop = [](const char* next) {
        return reply(std::string("HTTP/1.1 302 Found\r\nLocation: ") + next
                     + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    };
    // Four connections per client: three hops, then the answer.
    auto scripts = [&] {
        return std::vector<RawTcpServer::Script> { hop("/b"), hop("/c"), hop("/d"),
                                                   reply("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nend") };
    };
    RawTcpServer forCurl(scripts());
    RawTcpServer forUs(scripts());
    std::string curlCode;
    const std::string expected = curl("-L --max-redirs 3 " + forCurl.url("/a"), &curlCode);
    std::int32_t code = 0;
    EXPECT_EQ(ours(forUs.url("/a"), &code), expected);
    EXPECT_EQ(std::to_string(code), curlCode);
    EXPECT_EQ(expected, "end");
}

TEST_F(CurlReference, LargeFileFromPythonHttpServer)
{
    // A folder of this process's own: copies of the test run beside each other.
    const std::string folder = VelmarTest::makeTempDir("curl-reference");
    {
        std::ofstream file(folder + "/big.bin", std::ios::binary);
        std::string block(1 << 20, '\0');
        for (int i = 0; i < 64; ++i) {
            for (std::size_t j = 0; j < block.size(); j += 4096)
                block[j] = static_cast<char>(i + j / 4096);
            file.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    // The server takes a port the kernel gives and names it once it listens.
    int fromServer[2] = { -1, -1 };
    ASSERT_EQ(::pipe(fromServer), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(fromServer[1], STDOUT_FILENO);
        if (::chdir(folder.c_str()) == 0) {
            ::freopen("/dev/null", "w", stderr);
            ::execlp("python3", "python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "0", nullptr);
        }
        ::_exit(127);
    }
    ::close(fromServer[1]);
    std::string line;
    char c = 0;
    while (line.find('\n') == std::string::npos && ::read(fromServer[0], &c, 1) == 1)
        line += c;
    ::close(fromServer[0]);
    const std::size_t at = line.find(" port ");
    const std::string port = at == std::string::npos ? std::string() : std::to_string(std::atoi(line.c_str() + at + 6));
    const std::string url = "http://127.0.0.1:" + port + "/big.bin";
    std::string curlCode;
    const std::string expected = port.empty() ? std::string() : curl(url, &curlCode);
    std::int32_t code = 0;
    const std::string body = curlCode == "200" ? ours(url, &code) : std::string();
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    ::unlink((folder + "/big.bin").c_str());
    ASSERT_FALSE(port.empty()) << "the server said: " << line;
    ASSERT_EQ(curlCode, "200");
    EXPECT_EQ(expected.size(), 64u << 20);
    EXPECT_EQ(code, 200);
    EXPECT_TRUE(body == expected) << "bodies differ: " << body.size() << " bytes against curl's " << expected.size();
}

} // namespace
