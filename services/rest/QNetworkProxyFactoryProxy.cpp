#include "services/rest/QNetworkProxyFactoryProxy.h"

#include "services/rest/NetworkProxyFactory.h"

namespace Velmar {
namespace Services {

QNetworkProxyFactoryProxy::QNetworkProxyFactoryProxy(NetworkProxyFactory* factory)
    : mFactory(factory)
{
}

QList<QNetworkProxy> QNetworkProxyFactoryProxy::queryProxy(const QNetworkProxyQuery& query)
{
    if (!mFactory)
        return {};
    return mFactory->queryProxy(query);
}

} // namespace Services
} // namespace Velmar
