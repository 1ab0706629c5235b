#pragma once

#include <QString>

namespace server {

// One named service URL.
struct URLT {
    QString name;
    QString value;
};

} // namespace server
