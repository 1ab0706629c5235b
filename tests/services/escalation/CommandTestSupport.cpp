#include "CommandTestSupport.h"

#include "services/escalation/CommandProcessorWin.h"

#include "oslayer/MachineRoot.h"
#include "oslayer/Processes.h"
#include "oslayer/SecurityInfo.h"
#include "oslayer/UserProcess.h"
#include "oslayer/Utf.h"
#include "tests/helpers/TestEnvironment.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace CommandTest {

QString nul()
{
    return QString(QChar(0));
}

Outcome run(const QStringList& fields, uid_t uid, pid_t pid)
{
    Velmar::Escalation::CommandProcessorWin processor;
    oslayer::PipePeer requester;
    requester.processId = static_cast<oslayer::DWORD>(pid);
    requester.uid = uid;
    processor.setRequester(requester);
    processor.setCommandText(EscalationTest::request(fields));
    Outcome outcome;
    outcome.result = processor.processCommand(outcome.reply);
    return outcome;
}

Recorder::Recorder()
{
    QObject::connect(Velmar::Services::Logger::Instance(), &Velmar::Services::Logger::onNewLogEntry, &mReceiver,
                     [this](Velmar::Services::LogMsgType level, const QString&, const QString& message,
                            const QString&, int) { entries.emplace_back(level, message); });
}

bool Recorder::has(Velmar::Services::LogMsgType level, const QString& message) const
{
    for (const auto& entry : entries)
        if (entry.first == level && entry.second == message)
            return true;
    return false;
}

bool Recorder::contains(const QString& part) const
{
    for (const auto& entry : entries)
        if (entry.second.contains(part))
            return true;
    return false;
}

Machine::Machine()
{
    oslayer::PrepareMachineRoot();
}

Gate::Gate(const std::string& dir) : path(dir + "/gate")
{
    ::mkfifo(path.c_str(), 0666);
    ::chmod(path.c_str(), 0666);
}

Gate::~Gate()
{
    ::unlink(path.c_str());
}

void Gate::open(const oslayer::ProcessHandle& process) const
{
    // The probe waits in its open of the FIFO for a writer. Until it gets there, a writer's open
    // finds no reader; meanwhile the wait is on the process itself, which may end instead.
    for (int tries = 0; tries < 2000; ++tries) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return;
        }
        if (errno != ENXIO || oslayer::WaitForSingleObject(process, 10) == oslayer::WAIT_OBJECT_0)
            return;
    }
}

int exitCodeOf(unsigned int pid, const Gate& gate)
{
    const oslayer::ProcessHandle process = oslayer::OpenProcess(oslayer::SYNCHRONIZE, false, pid);
    if (!process.isValid())
        return -1;
    gate.open(process);
    if (oslayer::WaitForSingleObject(process, 20000) != oslayer::WAIT_OBJECT_0)
        return -1;
    oslayer::DWORD code = 0;
    return oslayer::GetExitCodeProcess(process, code) ? static_cast<int>(code) : -1;
}

std::string ownerAndMode(const std::string& path)
{
    std::string out = VelmarTest::runShell("stat -c '%U %a' '" + path + "'");
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::string sddlOf(const std::string& path)
{
    oslayer::SecurityDescriptor descriptor;
    if (oslayer::GetNamedSecurityInfoW(oslayer::Utf8ToUtf16(path), oslayer::SE_FILE_OBJECT,
                                       oslayer::OWNER_SECURITY_INFORMATION | oslayer::DACL_SECURITY_INFORMATION,
                                       descriptor) != oslayer::ERROR_SUCCESS)
        return {};
    std::u16string text;
    oslayer::ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor, oslayer::SDDL_REVISION_1, oslayer::OWNER_SECURITY_INFORMATION | oslayer::DACL_SECURITY_INFORMATION,
        text);
    return oslayer::Utf16ToUtf8(text);
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& content, unsigned mode)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), mode);
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace CommandTest
