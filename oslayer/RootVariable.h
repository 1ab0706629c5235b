#pragma once
// The product's own variables (machine root, hardware root, interactive user) as a process of root
// may act on them. A launcher that runs a program as root for another account (sudo, pkexec) passes
// on whatever variables its rules keep, so a value that came with such a start is that account's
// choice, not root's. Root acts only on what root itself chose: a value it was started with by
// root for root (a test harness, the service manager, a root program starting another), or one the
// process set for itself since it started.

#include <string>
#include <sys/types.h>
#include <vector>

namespace oslayer {

// The account that a launcher started this process for, as the launcher states it (SUDO_UID,
// PKEXEC_UID, which sudo and pkexec set themselves); -1 when there is none, and for root itself;
// -2 when the statement names no account number (still another account's start).
uid_t LaunchingAccount();

// The product's variable in which root, starting a program as root for an ordinary account (the
// service for its caller), names that account by number. Root's starts take it from root alone.
constexpr char kRequesterVariable[] = "VELMAR_REQUESTER_UID";

// The account this process acts for: the launcher's statement when a launcher started it for
// another account, else the account that root named in kRequesterVariable; -1 for none (root's
// own start) and -2 for a statement that names no account number.
uid_t RequestingAccount();

// The value of the product's variable `name` when this process may act on it: always for an
// ordinary account (it is its own choice); at effective uid 0 only when no launcher started the
// process for another account, or when the process set the variable itself since it started.
// Null when unset or not root's choice.
const char* RootChosenVariable(const char* name);

// The environment ("NAME=value" entries) for a program that a process of root starts as root,
// made from `environment` (its own): no launcher's statement that another account started it,
// none of the product's variables that root did not choose, and VELMAR_MACHINE_ROOT naming
// `machineRoot`, the root this process works on. So the program acts on root's choices as its
// starter did, and takes the variables it gets as root's.
std::vector<std::string> RootChildEnvironment(const std::vector<std::string>& environment, const std::string& machineRoot);

} // namespace oslayer
