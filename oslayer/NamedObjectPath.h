#pragma once
// Where named kernel objects live: <root>/objects/Global/ and <root>/objects/Local/, so that
// "Global\" and "Local\" names stay apart. A name without prefix is a "Local\" one.

#include <string>

namespace oslayer {

// The file that stands for the object `name` of kind `kind` (e.g. "mutex", "semaphore"); the
// folder is created. Characters other than letters, digits, '-', '_' and '.' are written as %XX,
// so no name reaches outside the folder. Empty with the last error set for an empty name or one
// longer than 260 characters.
std::string NamedObjectPath(const std::string& name, const std::string& kind);

} // namespace oslayer
