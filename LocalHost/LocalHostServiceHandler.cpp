#include "LocalHost/LocalHostServiceHandler.h"

#include <QRegularExpression>

namespace Velmar {
namespace Sdk {
namespace LocalHost {

void LocalHostServiceHandler::registerService(const QString& pattern, IService* service)
{
    const std::lock_guard<std::mutex> guard(m_lock);
    m_services.insert(pattern.toLower(), service);
}

IService* LocalHostServiceHandler::findService(const QString& path) const
{
    const QString lowered = path.toLower();
    const std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_services.cbegin(); it != m_services.cend(); ++it) {
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(it.key()));
        if (pattern.match(lowered).hasMatch())
            return it.value();
    }
    return nullptr;
}

quint16 LocalHostServiceHandler::listeningPort() const
{
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_listeningPort;
}

void LocalHostServiceHandler::setListeningPort(quint16 port)
{
    const std::lock_guard<std::mutex> guard(m_lock);
    m_listeningPort = port;
}

} // namespace LocalHost
} // namespace Sdk
} // namespace Velmar
