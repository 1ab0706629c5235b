#include "CommandTestSupport.h"

#include "services/escalation/CommandProcessorWin.h"

#include "oslayer/MachineRoot.h"
#include "oslayer/SecurityInfo.h"
#include "oslayer/Utf.h"
#include "tests/support/TestEnvironment.h"

#include <fstream>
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
