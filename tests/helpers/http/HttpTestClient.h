#pragma once
// Client side for the server's own tests: one request through QNetworkAccessManager, run to the end
// on the calling thread's event loop.

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QSslError>

#include <gtest/gtest.h>

namespace VelmarTest {

struct FetchResult {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QList<QSslError> sslErrors;
    QList<QNetworkReply::RawHeaderPair> headers;

    bool hasSslError(QSslError::SslError kind) const
    {
        for (const QSslError& e : sslErrors)
            if (e.error() == kind)
                return true;
        return false;
    }
};

inline FetchResult collect(QNetworkReply* reply)
{
    FetchResult result;
    const QMetaObject::Connection sslErrors = QObject::connect(
        reply, &QNetworkReply::sslErrors, [&result](const QList<QSslError>& errors) { result.sslErrors += errors; });
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished()) {
        EXPECT_TRUE(finished.wait(10000)) << "no answer from " << reply->url().toString().toStdString();
    }
    result.error = reply->error();
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    QObject::disconnect(sslErrors);
    reply->deleteLater();
    return result;
}

inline FetchResult fetch(QNetworkAccessManager& manager, const QNetworkRequest& request,
                         const QByteArray& verb = "GET", const QByteArray& body = {})
{
    // Without a body no upload device: Qt would otherwise send "Content-Length: 0" even on a GET.
    return collect(body.isNull() ? manager.sendCustomRequest(request, verb)
                                 : manager.sendCustomRequest(request, verb, body));
}

} // namespace VelmarTest
