#include "PipelineSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TelemetryAPI/dev/source/VelmarTelemetry.h"

#include "TelemetryAPI/support/ScrambledLogReader.h"

#include "oslayer/Account.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace PipelineTest {

namespace {

constexpr std::chrono::seconds kCallbackLimit(10);

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace

TelemetryFiles::TelemetryFiles(const std::string& root)
{
    const std::string appData = root + "/C/Users/" + oslayer::CurrentUserName() + "/AppData/Roaming/Velmar";
    errorLog = appData + "/Logs/ots_dserrors.data";
    xmlLog = appData + "/Telemetry/ots_telemetryFile.xml";
    ini = root + "/YarroCore.ini";
}

// A loopback port that nothing listens on: the primary sender's uploads fail there without
// leaving the machine.
int closedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

void startTelemetry(const TelemetryFiles& files, const std::string& extraIni)
{
    const int port = closedLoopbackPort();
    std::ofstream(files.ini, std::ios::binary)
        << "[Telemetry]\r\nTelemetryXML=true\r\nTelemetryServer=http://127.0.0.1:" << port
        << "\r\nTelemetrySorvelServer=http://127.0.0.1:" << port << "/sorvel/telm\r\n" << extraIni;
    VelmarTelemetry::init(nullptr, "VelmarThinSetup", "ots_", files.ini.c_str());
}

std::vector<std::string> xmlRecords(const TelemetryFiles& files, const std::string& name)
{
    std::vector<std::string> found;
    std::istringstream lines(readFile(files.xmlLog));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("<" + name + " ", 0) == 0)
            found.push_back(line);
    return found;
}

std::vector<std::string> errorLogLines(const TelemetryFiles& files)
{
    const TelemetryTest::ScrambledLog log = TelemetryTest::readScrambledLogFile(files.errorLog);
    EXPECT_TRUE(log.intact);
    return log.runs.empty() ? std::vector<std::string>() : log.runs.back();
}

std::size_t countContaining(const std::vector<std::string>& lines, const std::string& text)
{
    std::size_t count = 0;
    for (const std::string& line : lines)
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

VelmarTelemetry::TelemetryEvent makeEvent(const TelemetryDataFormatTypes* types, ...)
{
    va_list args;
    va_start(args, types);
    VelmarTelemetry::TelemetryEvent event(nullptr, types, args);
    va_end(args);
    return event;
}

namespace {
constexpr TelemetryDataFormatTypes kOneText[] = {TELEMETRY_FORMAT_UINT32, TELEMETRY_FORMAT_UINT32,
                                                 TELEMETRY_FORMAT_STRING8, TELEMETRY_FORMAT_END};
} // namespace

VelmarTelemetry::TelemetryEvent notifyEvent(bool critical, const std::string& text)
{
    return makeEvent(kOneText, critical ? kRowCriticalNotify : kRowNotify, 7u, text.c_str());
}

VelmarTelemetry::TelemetryEvent eventOfSize(std::uint32_t size)
{
    // Header 24 bytes, then one text record of 13 bytes plus the text.
    const std::uint32_t textLength = size - VelmarTelemetry::TelemetryEvent::kHeaderSize - 13;
    VelmarTelemetry::TelemetryEvent event = notifyEvent(true, std::string(textLength, 'a'));
    EXPECT_EQ(event.getSize(), size);
    return event;
}

FakeSender::FakeSender(Answer answer) : m_answer(answer), m_thread([this] { run(); }) {}

FakeSender::~FakeSender()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void FakeSender::record(const std::string& call)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back(call);
}

void FakeSender::startup(VelmarTelemetry::ITelemetryManagerCallback* callback,
                         std::shared_ptr<VelmarTelemetry::ITelemetryReader> reader)
{
    const auto* named = dynamic_cast<NamedReader*>(reader.get());
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back("startup " + (named ? named->name : std::string("persona")));
    m_callback = callback;
    m_reader = std::move(reader);
}

void FakeSender::setTelemetryReader(std::shared_ptr<VelmarTelemetry::ITelemetryReader> reader)
{
    const auto* named = dynamic_cast<NamedReader*>(reader.get());
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back("reader " + (named ? named->name : std::string("persona")));
    m_reader = std::move(reader);
}

void FakeSender::flushAndDestroyTelemetryReader()
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_calls.push_back("flush");
    if (m_answer == Answer::Automatically || m_answer == Answer::DuringTheCall) {
        ++m_requested;
        m_changed.notify_all();
    }
    // The answer is on its way while the manager is still inside this call.
    if (m_answer == Answer::DuringTheCall)
        m_changed.wait_for(guard, kCallbackLimit, [this] { return m_started == m_requested; });
}

void FakeSender::setCallback(VelmarTelemetry::ITelemetryManagerCallback* callback)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_callback = callback;
}

bool FakeSender::completeFlush()
{
    std::unique_lock<std::mutex> guard(m_lock);
    const int target = ++m_requested;
    m_changed.notify_all();
    return m_changed.wait_for(guard, kCallbackLimit, [&] { return m_done >= target; });
}

bool FakeSender::waitForCallbacks(int count)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, kCallbackLimit, [&] { return m_done >= count; });
}

std::vector<std::string> FakeSender::calls()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

std::vector<VelmarTelemetry::TelemetryEvent> FakeSender::drained()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_drained;
}

void FakeSender::run()
{
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        m_changed.wait(guard, [this] { return m_stop || m_started < m_requested; });
        if (m_stop)
            return;
        ++m_started;
        m_changed.notify_all();
        VelmarTelemetry::ITelemetryManagerCallback* callback = m_callback;
        std::shared_ptr<VelmarTelemetry::ITelemetryReader> reader = m_reader;
        // A sender reads and calls back outside its own lock.
        guard.unlock();
        std::vector<VelmarTelemetry::TelemetryEvent> events;
        if (reader)
            for (auto event = reader->getNextEvent(); !event.isEmpty(); event = reader->getNextEvent())
                events.push_back(event);
        // What was read is the sender's before it says the flush is complete: the manager's
        // shutdown may end, and the test look at it, the moment it hears so.
        guard.lock();
        m_drained.insert(m_drained.end(), events.begin(), events.end());
        guard.unlock();
        if (callback)
            callback->telemetryReaderFlushComplete();
        guard.lock();
        ++m_done;
        m_changed.notify_all();
    }
}

} // namespace PipelineTest
