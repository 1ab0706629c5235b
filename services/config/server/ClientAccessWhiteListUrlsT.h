#pragma once

#include <QStringList>

namespace server {

// The web addresses that may call the local HTTP server.
struct ClientAccessWhiteListUrlsT {
    QStringList urls;
};

} // namespace server
