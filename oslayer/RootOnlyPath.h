#pragma once
// What root may run or load plug-ins from: only what no other account could have chosen or
// changed since root looked at it.

#include <string>

namespace oslayer {

// Whether the folder `folder` (absolute) and every folder above it are root's and none of them
// lets another account change its entries: the folder itself neither group- nor other-writable
// (what root loads is looked for there), each folder above the same or sticky (as /tmp is: no
// account may rename or remove root's entries in it). No link is followed: a link on the way
// fails. `why` (optional) says what is wrong otherwise.
bool IsRootOnlyFolder(const std::string& folder, std::string* why = nullptr);

// Whether `path` (absolute) is a regular file, no link, owned by root and neither group- nor
// other-writable, in a folder that IsRootOnlyFolder accepts.
bool IsRootOnlyFile(const std::string& path, std::string* why = nullptr);

} // namespace oslayer
