#pragma once

// The native handle queries (NtQuerySystemInformation with the system handle table,
// NtDuplicateObject, NtQueryObject for an object's name). The handle table lists every open
// descriptor of every process the caller may inspect (the /proc/*/fd scan); a duplicated handle
// is a real copy of the other process's descriptor (pidfd_getfd), and its name is the
// descriptor's target as /proc shows it.

#include "oslayer/NtStatus.h"
#include "oslayer/Processes.h"
#include "oslayer/UniqueFd.h"

#include <cstdint>
#include <string>

namespace oslayer {

using ULONG = std::uint32_t;

constexpr ULONG SystemHandleInformation = 16;
constexpr ULONG ObjectNameInformation = 1;
constexpr DWORD DUPLICATE_SAME_ACCESS = 0x2;

// One entry of the handle table. The table is a ULONG count followed by the entries.
struct SYSTEM_HANDLE_TABLE_ENTRY_INFO {
    std::uint32_t UniqueProcessId;
    std::uint8_t ObjectTypeIndex;
    std::uint8_t HandleAttributes;
    std::uint16_t HandleValue; // the descriptor number; descriptors above 65535 are not listed
    std::uint32_t Object;
    std::uint32_t GrantedAccess;
};
static_assert(sizeof(SYSTEM_HANDLE_TABLE_ENTRY_INFO) == 16, "callers step through the table by 16 bytes");

struct UNICODE_STRING {
    std::uint16_t Length;        // bytes, without a terminator
    std::uint16_t MaximumLength; // bytes, with the terminator
    char16_t* Buffer;
};

struct OBJECT_NAME_INFORMATION {
    UNICODE_STRING Name; // Buffer points just behind this structure, inside the caller's buffer
};

// SystemHandleInformation only (else STATUS_INVALID_INFO_CLASS). A buffer too small for the table
// gives STATUS_INFO_LENGTH_MISMATCH with the size needed now in `*returnLength`.
NTSTATUS NtQuerySystemInformation(ULONG informationClass, void* buffer, ULONG length, ULONG* returnLength);

// A duplicated handle (an owned descriptor of this process).
class ObjectHandle {
public:
    bool isValid() const { return m_fd.isValid(); }
    int fd() const { return m_fd.get(); }
    void close() { m_fd.reset(); }

private:
    friend NTSTATUS NtDuplicateObject(const ProcessHandle&, std::uint16_t, const ProcessHandle&, ObjectHandle&, DWORD,
                                      ULONG, ULONG);
    UniqueFd m_fd;
};

// Copies descriptor `sourceHandle` of `sourceProcess` (opened with PROCESS_DUP_HANDLE) into the
// calling process, which must be `targetProcess`. Access, attributes and options are accepted.
// STATUS_ACCESS_DENIED without the right, STATUS_INVALID_HANDLE for a descriptor that is not open.
NTSTATUS NtDuplicateObject(const ProcessHandle& sourceProcess, std::uint16_t sourceHandle,
                           const ProcessHandle& targetProcess, ObjectHandle& targetHandle, DWORD desiredAccess,
                           ULONG handleAttributes, ULONG options);

// ObjectNameInformation only. A buffer too small gives STATUS_INFO_LENGTH_MISMATCH with the size
// needed in `*returnLength`.
NTSTATUS NtQueryObject(const ObjectHandle& handle, ULONG informationClass, void* buffer, ULONG length,
                       ULONG* returnLength);
// The same for a handle value that the caller owns and keeps open for the call, as Windows takes
// a plain handle value: STATUS_INVALID_HANDLE for a descriptor that is not open.
NTSTATUS NtQueryObject(int handleValue, ULONG informationClass, void* buffer, ULONG length, ULONG* returnLength);

// Test hook: while an object of this class lives, the next NtQueryObject call (one call, on any
// thread) blocks until the object is destroyed, as a name query on a stuck device does on
// Windows; with `name`, the next call for a handle of that name. The destructor releases it; the
// blocked call then answers normally.
class NtQueryObjectHangForTest {
public:
    NtQueryObjectHangForTest();
    explicit NtQueryObjectHangForTest(std::string name);
    ~NtQueryObjectHangForTest();
    NtQueryObjectHangForTest(const NtQueryObjectHangForTest&) = delete;
    NtQueryObjectHangForTest& operator=(const NtQueryObjectHangForTest&) = delete;

    // Waits until a call is blocked by the hook.
    void waitUntilHung();
};

} // namespace oslayer
