#pragma once

#include "LocalHost/RequestInfo.h"
#include "LocalHost/ResponseInfo.h"

#include <QObject>
#include <QUrl>

namespace Velmar {
namespace Sdk {
namespace LocalHost {

// A service that the local HTTP server routes requests to. Services are called on the request
// handler's thread, so one that several connections use must be safe for concurrent calls.
class IService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The HTTP method the service answers.
    QString method;

    virtual ResponseInfo process(const RequestInfo& request) { return handle(request.url); }
    virtual ResponseInfo handle(const QUrl&)
    {
        ResponseInfo response;
        response.reset();
        return response;
    }
    // When true, the answer of process() is ignored and processCompleted() carries it later.
    virtual bool isAsync() { return false; }
    virtual bool requiresSiteValidation() { return false; }
    virtual int featureId() { return -1; }
    virtual bool requiresAllowedRequester() { return true; }

signals:
    void processCompleted(Velmar::Sdk::LocalHost::ResponseInfo response);
};

} // namespace LocalHost
} // namespace Sdk
} // namespace Velmar
