#pragma once

#include <QJsonValue>
#include <QObject>

namespace Velmar {
namespace Services {

// The one place JSON values pass through before use; it accepts every value as it is.
class JsonValueValidator : public QObject {
    Q_OBJECT

public:
    static QJsonValue validate(const QJsonValue& value);
};

} // namespace Services
} // namespace Velmar
