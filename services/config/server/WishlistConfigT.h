#pragma once

#include <QStringList>

namespace server {

struct WishlistConfigT {
    QStringList disabledCountries;
};

} // namespace server
