#include "ThinSetup/services/GetEulaService.h"

#include "ThinSetup/controllers/IThinSetupController.h"

namespace Velmar {
namespace ThinSetup {
namespace LocalHost {

GetEulaService::GetEulaService(QObject* parent, IThinSetupController* flow) : IService(parent), m_flow(flow)
{
    method = QStringLiteral("GET");
}

Velmar::Sdk::LocalHost::ResponseInfo GetEulaService::handle(const QUrl&)
{
    Velmar::Sdk::LocalHost::ResponseInfo response;
    response.reset();
    response.headers.insert(QStringLiteral("Content-Type"), QStringLiteral("text/html"));
    QByteArray text;
    if (m_flow && m_flow->getEulaText(text)) {
        response.body = text;
        response.headers.insert(QStringLiteral("Content-Security-Policy"),
                                QStringLiteral("script-src 'none'; object-src 'none'"));
        return response;
    }
    response.status = 404;
    response.body = QByteArrayLiteral("<html><body><h1>404 Not Found</h1></body></html>");
    return response;
}

} // namespace LocalHost
} // namespace ThinSetup
} // namespace Velmar
