#pragma once
// Answers an ELF reader's look-up by running an addr2line-style tool on the file, and the
// cabinet extraction that would unpack a packaged tool.
//
// A tool runs only from a fixed absolute path whose file and folder belong to root and are not
// writable by others: the console SDK tools named by environment variables (their Windows paths
// never name such a file here) and the system's addr2line. Nothing is ever run from the tool
// folder, which only holds the plain ELF copies of signed containers.

#include "support/callstack/AddressRep.h"

#include <string>

namespace Yarro {
namespace Callstack {

class DWARF3File;

// Returns the mask of the kinds the tool printed, whatever was wanted.
int ExternalToolLookup(DWARF3File* reader, int addressRepTypeFlags, std::uint64_t address,
                       FixedString8* pRepArray, int* pIntValueArray);

// The pieces of a look-up, for their tests and fuzzer.
namespace ExternalTool {

// The system's addr2line.
constexpr const char* kSystemAddr2Line = "/usr/bin/addr2line";
// An ELF copy younger than this is used again.
constexpr int kCopyReuseSeconds = 600;

// " -f -e \"path\" 0x%08x" (GNU) or " -i \"path\" -a2l 0x%08x" (console SDK), with 16 digits when
// the address needs more than 32 bits.
std::u16string FormatArguments(bool sdkForm, const std::u16string& elfPath, std::uint64_t address);

// Whether the tool's output holds one of its form's error markers.
bool HasErrorMarker(bool sdkForm, const std::string& output);

// The two output forms; the mask of the kinds found.
int ParseGnuOutput(std::string text, FixedString8* pRepArray, int* pIntValueArray);
int ParseSdkOutput(std::string text, FixedString8* pRepArray, int* pIntValueArray);

// "<temporary folder>YarroCallstack/", created owner-only with its parents; empty when it exists
// but is no folder of this user's own that only it may write.
std::string ToolFolder();

// Whether `path` is a program that may run: an absolute path to a regular executable file that
// belongs to root and that no one else may write, in a folder of the same kind.
bool IsTrustedTool(const std::string& path);

// The plain ELF copy of a signed container `path` (the ELF image at the big-endian offset held at
// byte 16) in `folder`: the file name less its last five characters, then ".elf". A copy younger
// than kCopyReuseSeconds is reused. Empty when it cannot be made.
std::string ElfCopy(const std::string& path, const std::string& folder);

} // namespace ExternalTool

// The platform's cabinet library. It is not offered on this platform: loading fails, so a
// packaged tool is never extracted (and the look-up never relies on one).
class CabinetExtractor {
public:
    bool Load();
    bool Extract(const char16_t* cabinetPath, const char16_t* destinationFolder);
    void Release();
    void SetCancel(bool cancel) { mCancel = cancel; }

private:
    bool mLoaded = false;
    bool mCancel = false;
};

} // namespace Callstack
} // namespace Yarro
