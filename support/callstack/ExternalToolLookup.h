#pragma once
// Answers an ELF reader's look-up by running an addr2line-style tool on the file.
//
// A tool runs only when no other account could have chosen or changed it (oslayer's
// OpenTrustedProgram: it and every folder on its way belong to root or to the running account,
// root's alone for a process running as root), and the file that was checked is the file that
// runs. The packaged tool is unpacked into the tool folder, which is the account's own; a tool put
// there by other means runs on the same terms.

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

// The packaged tool and its package, in the tool folder.
constexpr const char* kPackagedTool = "Addr2Line.exe";
constexpr const char* kToolPackageFile = "Addr2LineExe.cab";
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

// When the folder holds no packaged tool: writes the tool package there and unpacks it. False
// when the package cannot be written or unpacked.
bool UnpackToolPackage(const std::string& folder);

// The plain ELF copy of a signed container `path` (the ELF image at the big-endian offset held at
// byte 16) in `folder`: the file name less its last five characters, then ".elf". A copy younger
// than kCopyReuseSeconds is reused. Empty when it cannot be made.
std::string ElfCopy(const std::string& path, const std::string& folder);

} // namespace ExternalTool

} // namespace Callstack
} // namespace Yarro
