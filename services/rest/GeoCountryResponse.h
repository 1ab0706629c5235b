#pragma once
// The commerce service's answer to the geo and commerce country question; its reply headers
// also carry the server's current time.

#include "services/rest/RestError.h"

#include <QDateTime>
#include <QObject>

namespace Velmar {
namespace Services {

class GeoCountryResponse : public QObject {
    Q_OBJECT

public:
    explicit GeoCountryResponse(QObject* parent = nullptr);

    // The server time of a successful reply; invalid otherwise.
    QDateTime getCurrentServerTime() const;

signals:
    void success();
    void error(Velmar::Services::restError code);
    void finished();

private:
    friend class GeoCountryClient;
    // Reports `code` as the outcome once the caller had a chance to connect.
    void failLater(restError code);
};

} // namespace Services
} // namespace Velmar
