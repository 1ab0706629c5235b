#pragma once
// The code signers whose programs may run elevated or call the privileged service: the maker's
// legal name with and without its legal form, and its two studios. Names are compared exactly.
// The build's development certificate takes the first name (cmake/VelmarSigning.cmake reads it
// from this list: keep one name per line).

namespace Velmar {
namespace Services {

constexpr const char* kAcceptedSignerNames[] = {
    "Yarro Entertainment S.A.",
    "Yarro Entertainment",
    "Yarro Studios Montreal Inc.",
    "Yarro Studios Bucharest S.R.L.",
};

} // namespace Services
} // namespace Velmar
