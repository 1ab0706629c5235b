#pragma once
// Environment names become parts of file names and of host names: only letters, digits, ".",
// "_" and "-" are accepted from outside (the command line, the core ini file, the configuration).

#include <QString>

namespace Velmar {
namespace Services {

// True for a non-empty name made only of [A-Za-z0-9._-].
bool isValidEnvironmentName(const QString& name);

} // namespace Services
} // namespace Velmar
