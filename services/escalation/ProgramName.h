#pragma once
// The name a program gives itself in its version data ("OriginalFilename"). The maker's signature
// covers the version data, so for a signed program the name says which of the maker's programs it
// is, whatever its file is called.

#include <QString>

namespace Velmar {
namespace Escalation {

// The program's own name from its version data at `path`; empty when it has none.
QString OriginalProgramName(const QString& path);

} // namespace Escalation
} // namespace Velmar
