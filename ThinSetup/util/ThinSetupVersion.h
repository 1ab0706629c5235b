#pragma once

#include <QString>

namespace Velmar {
namespace ThinSetup {

// The setup's own four-part version: the trimmed text it was made from and its first four
// "."-separated parts as unsigned numbers, a missing or non-numeric part reading as 0. Ordered by
// (major, minor, build, revision); the text plays no part in the order.
struct ThinSetupVersion {
    ThinSetupVersion() = default;
    explicit ThinSetupVersion(const QString& text);

    bool operator<(const ThinSetupVersion& other) const;

    QString text;
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;
    unsigned revision = 0;
};

} // namespace ThinSetup
} // namespace Velmar
