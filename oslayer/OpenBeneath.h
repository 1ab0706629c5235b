#pragma once
// Files below a root folder reached without following any link: every folder on the way and the
// file itself must be what the name says, never a symbolic link, and the file a regular one.
// Existing folders and files are found without regard to case, as Windows finds them; a new file
// keeps the case it was given.

#include <string>

namespace oslayer {

struct BeneathResult {
    enum Kind {
        Missing,       // the folder exists, the file does not
        Regular,       // an existing regular file (`size` holds its length)
        FolderMissing, // a folder on the way does not exist
        Refused,       // a link, or something other than a folder or regular file, on the way
        Failed,        // another error; `error` holds the errno value
    };
    Kind kind = Failed;
    std::string path; // root + the relative path with the case found on disk
    std::string folder; // the folder that holds (or is to hold) the file
    long long size = 0;
    int error = 0;
    int fd = -1; // the open file, for OpenRegularFileBeneath only
};

// Looks at `relative` ("/"-separated, already checked to stay below the root) below `root`.
BeneathResult ProbeFileBeneath(const std::string& root, const std::string& relative);

// Opens `relative` below `root` for reading and writing, creating it when missing and never
// truncating it. An injected file-in-use failure (Files.h) of the resulting path comes back as
// Failed with ETXTBSY (a sharing violation). `asProbed`: the name is one ProbeFileBeneath gave,
// so a missing file is made under it as it stands, without reading its folder for the name in
// another case once more (a folder read per new file made unpacking many small files slow).
// A file it makes gets NewFileMode's mode (ConfinedPath.h): a program may be run.
BeneathResult OpenRegularFileBeneath(const std::string& root, const std::string& relative, bool asProbed = false);

} // namespace oslayer
