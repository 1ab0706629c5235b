#pragma once

#include <QStringList>

namespace server {

struct GiftingConfigT {
    QStringList disabledCountries;
};

} // namespace server
