#include "services/rest/VelmarServiceResponse.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "services/common/XmlUtil.h"
#include "services/config/INodeDocument.h"
#include "services/config/JsonDocument.h"
#include "services/connection/ConnectionStatesService.h"
#include "services/log/Logger.h"
#include "services/rest/RestAuthenticationFailureNotifier.h"

#include <QDomDocument>
#include <QDomElement>
#include <QUrl>

namespace Velmar {
namespace Services {

namespace {

bool isAuthenticationFailure(restError code)
{
    switch (code) {
    case restErrorCorvane2InvalidToken:
    case restErrorRequestAuthtokenInvalid:
    case restErrorTokenExpired:
    case restErrorTokenInvalid:
    case restErrorTokenUseridDiffer:
        return true;
    default:
        return false;
    }
}

restError transportError(QNetworkReply::NetworkError error)
{
    const int q = static_cast<int>(error);
    return q >= 99 ? restErrorUnknown : static_cast<restError>(-2 - q);
}

// The URL as failures report it: its path censored, without query, fragment or user info.
QString reportedUrl(const QUrl& replyUrl)
{
    QUrl url = replyUrl.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    url.setPath(Logger::CensorUrl(url.path(QUrl::FullyDecoded)), QUrl::DecodedMode);
    const QString text = url.toString();
    const int query = text.indexOf(QLatin1Char('?'));
    return query < 0 ? text : text.left(query);
}

// Qt writes the request's full URL into its error texts, query (and tokens in it) included.
QString withReportedUrl(QString text, const QUrl& replyUrl, const QString& reported)
{
    for (const QString& form : {replyUrl.toString(), replyUrl.toString(QUrl::FullyEncoded), replyUrl.toDisplayString()})
        if (!form.isEmpty())
            text.replace(form, reported);
    return text;
}

} // namespace

VelmarServiceResponse::VelmarServiceResponse(QNetworkReply* reply) : HttpServiceResponse(reply) {}

VelmarServiceResponse::~VelmarServiceResponse() = default;

QString VelmarServiceResponse::errorString() const
{
    return mErrorText;
}

bool VelmarServiceResponse::parseSuccessBody(QIODevice*)
{
    return true;
}

void VelmarServiceResponse::processReply()
{
    QNetworkReply* networkReply = reply();
    // 1.
    mNetworkError = networkReply->error();
    mErrorText = networkReply->errorString();
    mHttpStatus =
        static_cast<HttpStatusCode>(networkReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    // 2.
    if (mNetworkError == QNetworkReply::NoError) {
        mError = restErrorSuccess;
        if (parseSuccessBody(networkReply)) {
            emit success();
        } else {
            mError = restErrorUnknown;
            emit error(mError);
        }
        return;
    }
    // 3.
    const QString url = reportedUrl(networkReply->url());
    const QString replyText = withReportedUrl(networkReply->errorString(), networkReply->url(), url);
    mErrorText = replyText;
    Logger::AddStringToCensorList(url);
    const QByteArray urlText = url.toUtf8();
    // 4.
    logReplyError(mNetworkError, mHttpStatus, urlText.constData(), networkReply->rawHeader("X-Velmar-Ops").constData());
    // 5.
    const restError code = extractErrorCode(networkReply);
    // 6.
    reportTelemetry(code, mNetworkError, mHttpStatus, urlText.constData(), replyText.toUtf8().constData());
    // 7.
    if (isAuthenticationFailure(code) && notifyAuthenticationFailure)
        RestAuthenticationFailureNotifier::fireAuthenticationError(code);
    // 8.
    mError = code;
    emit error(code);
    emit error(mHttpStatus);
}

restError VelmarServiceResponse::extractErrorCode(QIODevice* device)
{
    const QByteArray body = device->peek(device->bytesAvailable());
    QDomDocument xml;
    if (Util::XmlUtil::parseDocument(xml, body)) {
        // 1.
        const QDomElement root = xml.documentElement();
        if (root.tagName() == QLatin1String("error") && root.hasAttribute(QStringLiteral("code"))) {
            if (root.hasChildNodes()) {
                const QDomElement failure = root.firstChildElement(QStringLiteral("failure"));
                if (!failure.isNull() && failure.hasAttribute(QStringLiteral("cause")))
                    mErrorText = QStringLiteral("Cause: ") + failure.attribute(QStringLiteral("cause"));
            }
            bool ok = false;
            const int code = root.attribute(QStringLiteral("code")).toInt(&ok, 10);
            if (ok && code > 0)
                return static_cast<restError>(code);
        }
    } else {
        // 2.
        decodeJSONError(body);
        if (mCorv2Error.code != -1) {
            LOG_ERROR << "VelmarServiceResponse received Corvane 2 error code: [" << mCorv2Error.code << "] error ["
                      << mCorv2Error.error << "] description: [" << mCorv2Error.description << "]";
            return static_cast<restError>(mCorv2Error.code);
        }
    }
    // 3.
    return transportError(mNetworkError);
}

void VelmarServiceResponse::decodeJSONError(const QByteArray& body)
{
    // 1.
    mCorv2Error.description.clear();
    mCorv2Error.error.clear();
    mCorv2Error.code = -1;
    // 2.
    INodeDocument* document = createJsonDocument();
    if (!document)
        return;
    // The document reads the text in place: keep it alive and NUL-terminated.
    const QByteArray text = body;
    if (!document->parse(text.constData())) {
        document->release();
        return;
    }
    // 3.
    const QString name = QString::fromUtf8(document->attribute("error"));
    const auto& table = Corv2Error::errorTable();
    const auto known = table.constFind(name);
    if (known != table.constEnd()) {
        mCorv2Error.code = known.value();
        mCorv2Error.error = name;
        mCorv2Error.description = QString::fromUtf8(document->attribute("error_description"));
        document->release();
        return;
    }
    // 4.
    if (document->enterFirstChild()
        && QString::fromUtf8(document->nodeText()).contains(QLatin1String("NO_SUCH_USER_PRIVACY_SETTINGS"),
                                                             Qt::CaseInsensitive)) {
        mCorv2Error.code = restErrorAccountnotexist;
        mCorv2Error.error = QStringLiteral("error");
    }
    mCorv2Error.description = QString::fromUtf8(body);
    LOG_DEBUG << "VelmarServiceResponse received UNKNOWN response from Corvane 2: error description: [" << body << "]";
    document->release();
}

void VelmarServiceResponse::logReplyError(QNetworkReply::NetworkError networkError, HttpStatusCode status,
                                          const char* url, const char* opsHeader)
{
    if (Connection::ConnectionStatesService::isGlobalStateOnline(false))
        LOG_ERROR << "VelmarServiceResponse QNetworkReply error code [" << static_cast<int>(networkError)
                  << "] error string : [" << mErrorText << "] HTTP status code [" << static_cast<int>(status)
                  << "] X-Velmar-Ops [" << opsHeader << "] " << url;
    else
        LOG_EVENT << "global state: offline: " << url;
}

void VelmarServiceResponse::reportTelemetry(restError code, QNetworkReply::NetworkError networkError,
                                            HttpStatusCode status, const char* url, const char* errorText)
{
    LOG_ERROR << "Failed with REST error code " << static_cast<int>(code) << " error string: " << errorString();
    GetTelemetryInterface()->Metric_ERROR_REST(code, networkError, status, url, errorText);
}

} // namespace Services
} // namespace Velmar
