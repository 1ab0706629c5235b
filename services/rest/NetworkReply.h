#pragma once
// A reply whose body, status and headers the program fills in itself; it delivers the body
// through the ordinary reply signals and reads, so code written for network replies takes it.

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace Velmar {
namespace Services {

class NetworkReply : public QNetworkReply {
    Q_OBJECT

public:
    NetworkReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request,
                 QObject* parent = nullptr);
    ~NetworkReply() override;

    // Opens the reply on this body, reading from its start; readyRead() and then finished()
    // follow from the event loop, once per call. Status and headers set before the event loop
    // runs again reach the receivers of finished().
    void setBody(const QByteArray& body);
    void setBody(const QString& body);
    void setContentType(const QByteArray& contentType);
    void setHeader(QNetworkRequest::KnownHeaders header, const QVariant& value);
    // A null reason leaves the reason phrase alone.
    void setHttpStatusCode(int code, const QByteArray& reason);

    bool isSequential() const override;
    qint64 bytesAvailable() const override;
    void abort() override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;

private:
    QByteArray mBody;
    qint64 mReadPosition = 0;
};

} // namespace Services
} // namespace Velmar
