#pragma once
// The in-game overlay library as the service uses it: a file beside the service's executable,
// signed by the maker, with one entry point.

namespace Velmar {
namespace Escalation {

constexpr const char* kLumoLibraryName = "lumo32.dll";
constexpr const char* kLumoEntryPointName = "InjectLumoDll";

// The entry point: the target process (a process descriptor opened with the injection rights)
// and the thread id the caller gave (0 for none); 1 when the overlay was injected.
using InjectLumoDllFunction = unsigned char (*)(int processFd, unsigned threadId);

} // namespace Escalation
} // namespace Velmar
