#pragma once
// Where named kernel objects live. "Global\" names are machine-wide, in <root>/objects/Global/,
// where every account may create. "Local\" names (and names without prefix) belong to the
// caller's session, in <root>/objects/Local/<uid>/: the session of an ordinary account is its
// own; an elevated process (effective uid 0) runs in the interactive user's session, as the
// elevated copy of a program started there does, so it shares that user's folder (root's own
// when there is no interactive user). A session's folder belongs to its user, mode 0700, and is
// refused (ERROR_ACCESS_DENIED) when another account made it.

#include <string>

namespace oslayer {

// The file that stands for the object `name` of kind `kind` (e.g. "mutex", "semaphore"); the
// folder is created. Characters other than letters, digits, '-', '_' and '.' are written as %XX,
// so no name reaches outside the folder. Empty with the last error set for an empty name or one
// longer than 260 characters.
std::string NamedObjectPath(const std::string& name, const std::string& kind);

} // namespace oslayer
