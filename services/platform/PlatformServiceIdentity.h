#pragma once
// PlatformService: start-up, machine identity, the user's kind and Windows result codes.

#include <QString>

#include <cstdint>

namespace Velmar {
namespace Services {
namespace PlatformService {

// The process state number; `init` stores 2, the crash reports ask whether it is 1.
enum VelmarState : std::int32_t {};

// Windows system error codes; the named ones have a text of their own.
enum SystemResultCode : std::int32_t {
    ErrorNone = 0,
    ErrorFileNotFound = 2,
    ErrorPathNotFound = 3,
    ErrorAccessDenied = 5,
    ErrorNotOpen = 6,
    ErrorNoMemory = 8,
    ErrorWriteProtect = 19,
    ErrorDeviceNotReady = 21,
    ErrorDataCRCError = 23,
    ErrorSharingViolation = 32,
    ErrorFileAlreadyExists = 80,
    ErrorNameTooLong = 111,
    ErrorDiskFull = 112,
    ErrorInvalidName = 123,
};

// Caches the machine hash and its texts; a second call while initialised does nothing. Runs
// before other threads read the cached values.
void init();
// Only marks the namespace uninitialised: the cached values stay.
void release();

// 0, and empty texts, before the first `init`.
std::uint64_t machineHash();
const QString& machineHashAsString();
// 40 upper-case hexadecimal digits: SHA-1 of the decimal text.
const QString& machineHashAsSHA1();

// The 12 lower-case hexadecimal digits of the machine's adapter address.
QString getMacAddress();
// A freshly signed machine-identity token, "payload.signature". Blocks while the hardware survey
// runs (at most 30 s).
QString getMachineId();

VelmarState velmarState();
void setVelmarState(VelmarState state);

// Whether the process token holds the local Administrators group.
bool IsUserAdmin();
// Whether the process runs as the built-in guest account.
bool isGuestUser();

// The calling thread's last Windows error.
SystemResultCode lastSystemResultCode();
QString systemResultCodeString(SystemResultCode code);
QString getLastSystemResultCodeString();

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
