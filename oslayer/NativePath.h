#pragma once
// Pieces of Linux paths that many parts of the layer take apart the same way: the folder that
// holds an entry, the entry's own name, and whether a folder is there.

#include <string>

namespace oslayer {

// Everything before the last "/": "/" for an entry of the file-system root, "." for a bare name.
std::string FolderOf(const std::string& path);

// Everything after the last "/"; the whole text when it has none.
std::string NameOf(const std::string& path);

// Whether `path` names a folder, following links.
bool IsFolder(const std::string& path);

} // namespace oslayer
