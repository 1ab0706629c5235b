#include "oslayer/NtQuery.h"

#include "oslayer/OpenDescriptorScan.h"
#include "oslayer/Utf.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace oslayer {

namespace {

// The hang hook's state.
struct HangState {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    bool hanging = false;
    bool released = false;
    std::string name; // empty: any call
};

HangState& hangState()
{
    static HangState state;
    return state;
}

void hangIfArmed(const std::string& name)
{
    HangState& s = hangState();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.armed || (!s.name.empty() && s.name != name))
        return;
    s.armed = false;
    s.hanging = true;
    s.changed.notify_all();
    s.changed.wait(lock, [&] { return s.released; });
    s.hanging = false;
    s.changed.notify_all();
}

std::string descriptorTarget(int fd)
{
    std::vector<char> buffer(4096);
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

NTSTATUS NtQuerySystemInformation(ULONG informationClass, void* buffer, ULONG length, ULONG* returnLength)
{
    if (informationClass != SystemHandleInformation)
        return STATUS_INVALID_INFO_CLASS;
    std::vector<SYSTEM_HANDLE_TABLE_ENTRY_INFO> entries;
    ForEachOpenDescriptor([&](pid_t pid, int fd, int) {
        if (fd <= 0xFFFF)
            entries.push_back({static_cast<std::uint32_t>(pid), 0, 0, static_cast<std::uint16_t>(fd), 0, 0});
    });
    const size_t needed = sizeof(std::uint32_t) + entries.size() * sizeof(SYSTEM_HANDLE_TABLE_ENTRY_INFO);
    if (returnLength)
        *returnLength = static_cast<ULONG>(needed);
    if (!buffer || length < needed)
        return STATUS_INFO_LENGTH_MISMATCH;
    const auto count = static_cast<std::uint32_t>(entries.size());
    auto* out = static_cast<unsigned char*>(buffer);
    std::memcpy(out, &count, sizeof count);
    if (!entries.empty())
        std::memcpy(out + sizeof count, entries.data(), entries.size() * sizeof(SYSTEM_HANDLE_TABLE_ENTRY_INFO));
    return STATUS_SUCCESS;
}

NTSTATUS NtDuplicateObject(const ProcessHandle& sourceProcess, std::uint16_t sourceHandle,
                           const ProcessHandle& targetProcess, ObjectHandle& targetHandle, DWORD, ULONG, ULONG)
{
    targetHandle.close();
    if (!sourceProcess.isValid() || !targetProcess.isValid())
        return STATUS_INVALID_HANDLE;
    if (targetProcess.processId() != static_cast<DWORD>(::getpid()))
        return STATUS_NOT_SUPPORTED;
    if (!(sourceProcess.access() & PROCESS_DUP_HANDLE))
        return STATUS_ACCESS_DENIED;
    int fd;
    if (sourceProcess.pidfd() < 0)
        fd = ::fcntl(sourceHandle, F_DUPFD_CLOEXEC, 0); // the calling process itself
    else
        fd = static_cast<int>(::syscall(SYS_pidfd_getfd, sourceProcess.pidfd(), static_cast<int>(sourceHandle), 0));
    if (fd < 0)
        return errno == EPERM || errno == EACCES ? STATUS_ACCESS_DENIED : STATUS_INVALID_HANDLE;
    targetHandle.m_fd.reset(fd);
    return STATUS_SUCCESS;
}

NTSTATUS NtQueryObject(const ObjectHandle& handle, ULONG informationClass, void* buffer, ULONG length,
                       ULONG* returnLength)
{
    if (!handle.isValid())
        return informationClass != ObjectNameInformation ? STATUS_INVALID_INFO_CLASS : STATUS_INVALID_HANDLE;
    return NtQueryObject(handle.fd(), informationClass, buffer, length, returnLength);
}

NTSTATUS NtQueryObject(int handleValue, ULONG informationClass, void* buffer, ULONG length, ULONG* returnLength)
{
    if (informationClass != ObjectNameInformation)
        return STATUS_INVALID_INFO_CLASS;
    if (handleValue < 0 || ::fcntl(handleValue, F_GETFD) < 0)
        return STATUS_INVALID_HANDLE;
    const std::string target = descriptorTarget(handleValue);
    hangIfArmed(target);
    std::u16string name = Utf8ToUtf16(target);
    if (name.size() > 0x7FFE)
        name.resize(0x7FFE);
    const size_t needed = sizeof(OBJECT_NAME_INFORMATION) + (name.size() + 1) * sizeof(char16_t);
    if (returnLength)
        *returnLength = static_cast<ULONG>(needed);
    if (!buffer || length < needed)
        return STATUS_INFO_LENGTH_MISMATCH;
    auto* info = static_cast<OBJECT_NAME_INFORMATION*>(buffer);
    auto* text = reinterpret_cast<char16_t*>(info + 1);
    name.copy(text, name.size());
    text[name.size()] = u'\0';
    info->Name.Length = static_cast<std::uint16_t>(name.size() * sizeof(char16_t));
    info->Name.MaximumLength = static_cast<std::uint16_t>(info->Name.Length + sizeof(char16_t));
    info->Name.Buffer = text;
    return STATUS_SUCCESS;
}

NtQueryObjectHangForTest::NtQueryObjectHangForTest() : NtQueryObjectHangForTest(std::string()) {}

NtQueryObjectHangForTest::NtQueryObjectHangForTest(std::string name)
{
    HangState& s = hangState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.armed = true;
    s.released = false;
    s.name = std::move(name);
}

NtQueryObjectHangForTest::~NtQueryObjectHangForTest()
{
    HangState& s = hangState();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.armed = false;
    s.released = true;
    s.changed.notify_all();
    s.changed.wait(lock, [&] { return !s.hanging; });
}

void NtQueryObjectHangForTest::waitUntilHung()
{
    HangState& s = hangState();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.changed.wait(lock, [&] { return s.hanging; });
}

} // namespace oslayer
