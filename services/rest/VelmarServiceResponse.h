#pragma once
// The response of the platform's REST services: turns the finished reply into one outcome,
// success() after the subclass parsed the body, or error(restError) and error(HttpStatusCode)
// with the code read from an XML error body, an OAuth JSON error or the transport error. Failures
// are logged (with the URL censored) and reported to telemetry.

#include "services/rest/Corv2Error.h"
#include "services/rest/HttpServiceResponse.h"
#include "services/rest/HttpStatusCode.h"
#include "services/rest/RestError.h"

#include <QByteArray>
#include <QString>

class QIODevice;

namespace Velmar {
namespace Services {

class VelmarServiceResponse : public HttpServiceResponse {
    Q_OBJECT

public:
    explicit VelmarServiceResponse(QNetworkReply* reply);
    ~VelmarServiceResponse() override;

    restError error() const { return mError; }
    HttpStatusCode httpStatus() const { return mHttpStatus; }
    Corv2Error corv2Error() const { return mCorv2Error; }
    void setId(quint64 id) { mId = id; }
    quint64 id() const { return mId; }

    virtual QString errorString() const;

signals:
    void success();
    void error(Velmar::Services::restError code);
    void error(Velmar::Services::HttpStatusCode status);

protected:
    void processReply() override;
    // Reads the body of a successful reply; false turns the outcome into -1.
    virtual bool parseSuccessBody(QIODevice* body);
    virtual void reportTelemetry(restError code, QNetworkReply::NetworkError networkError, HttpStatusCode status,
                                 const char* url, const char* errorText);
    virtual void logReplyError(QNetworkReply::NetworkError networkError, HttpStatusCode status, const char* url,
                               const char* opsHeader);

    void setError(restError code) { mError = code; }
    void setHttpStatus(HttpStatusCode status) { mHttpStatus = status; }
    restError extractErrorCode(QIODevice* device);
    void decodeJSONError(const QByteArray& body);

    // Cleared by responses whose authentication failures are their own business.
    bool notifyAuthenticationFailure = true;

private:
    restError mError = restErrorSuccess;
    HttpStatusCode mHttpStatus = HttpStatusNone;
    QString mErrorText;
    Corv2Error mCorv2Error;
    quint64 mId = 0;
    QNetworkReply::NetworkError mNetworkError = QNetworkReply::NoError;
};

} // namespace Services
} // namespace Velmar
