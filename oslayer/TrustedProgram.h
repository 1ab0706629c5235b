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
// was wrong.
UniqueFd OpenTrustedProgram(const std::string& path, std::string* why = nullptr);

} // namespace oslayer
