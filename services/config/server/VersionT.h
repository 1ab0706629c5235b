#pragma once

#include <QString>

namespace server {

// The configuration document's own version.
struct VersionT {
    QString file;
    QString revision;
};

} // namespace server
