#pragma once
// `openssl s_server` as a loopback TLS peer started by a test: its port from the "ACCEPT" line,
// its output collected for the checks, and a stop that ends exactly that process.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace NetlibTest {

class OpensslServer {
public:
    // `arguments` follow "openssl s_server -accept 127.0.0.1:0"; `folder` is the working folder.
    OpensslServer(const std::string& folder, const std::vector<std::string>& arguments)
    {
        int out[2];
        int in[2];
        if (::pipe(out) != 0 || ::pipe(in) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::dup2(in[0], 0);
            ::close(out[0]);
            ::close(in[1]);
            if (::chdir(folder.c_str()) != 0)
                ::_exit(126);
            std::vector<std::string> all { "openssl", "s_server", "-accept", "127.0.0.1:0" };
            all.insert(all.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            for (std::string& a : all)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            ::execvp("openssl", argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(in[0]);
        m_out = out[0];
        m_in = in[1];
        ::fcntl(m_out, F_SETFL, O_NONBLOCK);
        // The port, once it listens (bounded wait).
        for (int i = 0; i < 300 && m_port == 0; ++i) {
            readSome(100);
            const std::size_t at = m_output.find("ACCEPT 127.0.0.1:");
            if (at != std::string::npos && m_output.find('\n', at) != std::string::npos)
                m_port = std::atoi(m_output.c_str() + at + 17);
        }
    }

    ~OpensslServer() { stop(); }

    int port() const { return m_port; }

    // Reads what the server printed, waiting at most `ms` for something new.
    const std::string& output(int ms = 0)
    {
        readSome(ms);
        return m_output;
    }

    // Waits (bounded) until the output holds `text`.
    bool waitFor(const std::string& text, int ms = 10000)
    {
        for (int waited = 0; waited < ms && m_output.find(text) == std::string::npos; waited += 50)
            readSome(50);
        return m_output.find(text) != std::string::npos;
    }

    // A line to the server's standard input (s_server's commands, e.g. "r").
    void command(const std::string& line)
    {
        const std::string text = line + "\n";
        if (::write(m_in, text.data(), text.size()) < 0)
            std::perror("s_server command");
    }

    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_out >= 0)
            ::close(m_out);
        if (m_in >= 0)
            ::close(m_in);
        m_out = m_in = -1;
    }

private:
    void readSome(int ms)
    {
        if (m_out < 0)
            return;
        pollfd p { m_out, POLLIN, 0 };
        if (::poll(&p, 1, ms) <= 0)
            return;
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(m_out, buffer, sizeof buffer)) > 0)
            m_output.append(buffer, static_cast<std::size_t>(got));
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
    int m_port = 0;
    std::string m_output;
};

// Runs a shell command; its standard output.
inline std::string commandOutput(const std::string& command)
{
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, got);
        ::pclose(pipe);
    }
    return text;
}

} // namespace NetlibTest
