#pragma once
// Finding a file by a name whose capitals may differ from those on disk, as Windows does for every
// path. Keys that the system keeps lower-cased (CRC map entries, staged-file lists) reach the file
// that has the name under other capitals; names on disk are never changed.
//
// A component is taken as written when that name exists; otherwise the folder is listed and the
// entry whose case-folded name equals the wanted one is taken. Where several entries fold to the
// same name (possible only on Linux), the first in UTF-16 code-unit order wins and the clash is
// reported once, so that the caller can log it.

#include <map>
#include <set>
#include <string>
#include <vector>

namespace oslayer {

// Folder listings made during one run of look-ups (for example one verification of a map), so
// that a folder is read at most once however many of its files are asked for.
class CaseInsensitiveLookup {
public:
    struct Clash {
        std::string folder;              // the folder that holds the entries, without trailing "/"
        std::vector<std::string> names;  // every entry that folds to the wanted name, the chosen first
    };

    // Finds `relative` ("/"-separated) below `base`. True and the path on disk in `found` when it
    // exists. A relative path that is absolute or has a ".." component is never joined: false.
    bool Find(const std::string& base, const std::string& relative, std::string& found);

    // The clashes met since the last call, each folder and name once per lookup object.
    std::vector<Clash> TakeClashes();

    // Forgets the listings, e.g. when the folders may have changed.
    void Clear();

private:
    // Folded name → the entries that fold to it, in code-unit order.
    using Listing = std::map<std::u16string, std::vector<std::string>>;
    const Listing& FolderListing(const std::string& folder);

    std::map<std::string, Listing> mListings;
    std::set<std::string> mReported;
    std::vector<Clash> mClashes;
};

// True when `relative` stays below the folder it is joined to: not absolute, no ".." component.
bool IsContainedRelativePath(const std::string& relative);

// Entry names of a folder (without "." and ".."), sorted by UTF-16 code units; empty when the
// folder cannot be read.
std::vector<std::string> ListFolderSorted(const std::string& folder);

// The entries of `names` that fold to the same name as another entry, grouped; each group in
// code-unit order. Names are compared as the case-insensitive lookup compares them.
std::vector<std::vector<std::string>> FindCaseClashes(const std::vector<std::string>& names);

} // namespace oslayer
