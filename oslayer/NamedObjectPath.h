#pragma once
// Where named kernel objects live. "Global\" names are machine-wide, in <root>/objects/Global/,
// where every account may create. "Local\" names (and names without prefix) belong to the
// caller's account, in <root>/objects/Local/<uid>/, a folder of its own, mode 0700, refused
// (ERROR_ACCESS_DENIED) when another account made it. Root's are in <root>/objects/Local/0/
// also when root runs for the interactive user: root keeps no object in a folder another
// account owns, so the user's objects and root's are apart, as an elevated copy's objects are
// closed to the user who started it.

#include <string>

namespace oslayer {

// The file that stands for the object `name` of kind `kind` (e.g. "mutex", "semaphore"); the
// folder is created. Characters other than letters, digits, '-', '_' and '.' are written as %XX,
// so no name reaches outside the folder. Empty with the last error set for an empty name or one
// longer than 260 characters.
std::string NamedObjectPath(const std::string& name, const std::string& kind);

} // namespace oslayer
