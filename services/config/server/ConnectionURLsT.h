#pragma once

#include "services/config/server/URLT.h"

#include <QList>

namespace server {

// The service URLs by name, in document order.
struct ConnectionURLsT {
    QList<URLT> urls;
};

} // namespace server
