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

// Removes whatever stands at `path`: a file, socket or link itself (never what a link names), or
// a folder with everything below it, links below it removed and not followed. True when nothing
// stands there any more (also when nothing stood there); false with errno set.
bool RemoveEntryNoFollow(const std::string& path);

// RemoveEntryNoFollow for the entry `name` of the folder open as `folder`, which is not reached by
// name again.
bool RemoveEntryNoFollowAt(int folder, const std::string& name);

} // namespace oslayer
