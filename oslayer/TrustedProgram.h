#pragma once
// A program that the running account may start from a folder of its own: opened once, walking
// from "/" without following links, and checked on what was opened, so that the file started
// (through the descriptor) is the file checked.

#include "oslayer/UniqueFd.h"

#include <string>

namespace oslayer {

// Opens the absolute path `path` for execution when no other account could have chosen or
// changed it: every folder on the way belongs to root or to the running account and lets no
// other account change its entries (a folder above the program's own may be root's and sticky,
// as /tmp is), and the program is a regular file, no link, that its owner may run, belongs to
// root or to the running account and is neither group- nor other-writable. For a process running
// as root that leaves root's alone. An invalid descriptor otherwise; `why` (optional) says what
// was wrong. `folder` (optional) gets the program's folder as the walk held it (O_PATH), for a
// start that runs in the folder that was checked.
UniqueFd OpenTrustedProgram(const std::string& path, std::string* why = nullptr, UniqueFd* folder = nullptr);

// Whether a start of `path` (by a name that something else keeps, such as an autostart value)
// would be a start of what no other account could have chosen: OpenTrustedProgram accepts it, or
// nothing stands there yet and the last folder that stands on the way lets no other account add
// entries.
bool MayStartProgramAt(const std::string& path, std::string* why = nullptr);

} // namespace oslayer
