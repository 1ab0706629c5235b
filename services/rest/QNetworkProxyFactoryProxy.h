#pragma once
// One manager's door to the shared proxy factory, which does its own locking.

#include <QNetworkProxyFactory>

namespace Velmar {
namespace Services {

class NetworkProxyFactory;

class QNetworkProxyFactoryProxy : public QNetworkProxyFactory {
public:
    // A null factory answers with an empty list.
    explicit QNetworkProxyFactoryProxy(NetworkProxyFactory* factory);

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query = QNetworkProxyQuery()) override;

private:
    NetworkProxyFactory* mFactory;
};

} // namespace Services
} // namespace Velmar
