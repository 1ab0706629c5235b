#pragma once
// Whether root may run a program file: only one that no other account could have chosen or
// changed, since the program's folder is also where its libraries and plug-ins are looked for.

#include <string>

namespace oslayer {

// True when `path` is absolute and names a regular file (not a link) of root's that neither
// group nor others may write, in a folder of root's that neither group nor others may write,
// below folders of root's that are either not writable by group or others or sticky (as /tmp):
// nobody but root can replace the file or any folder on the way to it. Otherwise false with
// `why` saying what is wrong (for the log).
bool IsRootOnlyProgram(const std::string& path, std::string& why);

} // namespace oslayer
