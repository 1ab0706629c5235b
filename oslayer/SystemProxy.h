#pragma once
// The operating system's proxy configuration for one request (WinHTTP's automatic proxy look-up on
// Windows), read through Qt's system proxy query. The only place the system is asked, so that a
// test can stand in for a slow or unusual system.
//
// Header-only: it forwards to Qt Network, which the layer's library itself does not link; only
// Qt-based callers include it.

#include <QList>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>

#include <atomic>

namespace oslayer {

using SystemProxyQueryFunction = QList<QNetworkProxy> (*)(const QNetworkProxyQuery& query);

// The installed stand-in; null means the system itself.
inline std::atomic<SystemProxyQueryFunction>& SystemProxyQueryOverride()
{
    static std::atomic<SystemProxyQueryFunction> function {nullptr};
    return function;
}

// The proxies the system names for `query`, in its order of preference. May take long: the
// system may fetch and run a proxy auto-configuration script.
inline QList<QNetworkProxy> systemProxyForQuery(const QNetworkProxyQuery& query)
{
    if (const SystemProxyQueryFunction function = SystemProxyQueryOverride().load())
        return function(query);
    return QNetworkProxyFactory::systemProxyForQuery(query);
}

// Test hook: answers every later query with `function` (null: the system again). Returns the
// previous one.
inline SystemProxyQueryFunction SetSystemProxyQueryForTest(SystemProxyQueryFunction function)
{
    return SystemProxyQueryOverride().exchange(function);
}

} // namespace oslayer
