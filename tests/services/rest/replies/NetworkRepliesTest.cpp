// The offline reply against a real failed reply, and the synthetic reply's reads and signals.

#include "services/rest/NetworkReply.h"
#include "services/rest/OfflineModeReply.h"
#include "helpers/HttpTestServer.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace Velmar::Services;

namespace {

// The error and finished signals of a reply, in the order they arrived.
class SignalOrder : public QObject {
    Q_OBJECT
public:
    explicit SignalOrder(QNetworkReply* reply)
    {
        connect(reply, SIGNAL(errorOccurred(QNetworkReply::NetworkError)), this, SLOT(onErrorOccurred()));
        connect(reply, SIGNAL(error(QNetworkReply::NetworkError)), this, SLOT(onError()));
        connect(reply, SIGNAL(finished()), this, SLOT(onFinished()));
    }
    QStringList order;

private slots:
    void onErrorOccurred() { order << QStringLiteral("errorOccurred"); }
    void onError() { order << QStringLiteral("error"); }
    void onFinished() { order << QStringLiteral("finished"); }
};

QStringList signalsOf(QNetworkReply* reply)
{
    SignalOrder order(reply);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    EXPECT_TRUE(finished.wait(10000));
    return order.order;
}

} // namespace

TEST(OfflineModeReply, FailsLikeARealReplyOnlyOnceTheEventLoopRuns)
{
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/offline?x=1").arg(VelmarTest::HttpTestServer::closedPort()));
    const QNetworkRequest request(url);

    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> real(manager.get(request));
    const QStringList realOrder = signalsOf(real.get());
    ASSERT_EQ(real->error(), QNetworkReply::ConnectionRefusedError);

    std::unique_ptr<OfflineModeReply> offline(
        new OfflineModeReply(QNetworkAccessManager::GetOperation, request, QNetworkReply::UnknownNetworkError));
    SignalOrder order(offline.get());
    EXPECT_TRUE(offline->isFinished());
    EXPECT_EQ(offline->error(), 99);
    EXPECT_EQ(offline->operation(), QNetworkAccessManager::GetOperation);
    EXPECT_EQ(offline->url(), url);
    EXPECT_EQ(offline->request().url(), url);
    EXPECT_EQ(offline->manager(), nullptr);
    EXPECT_EQ(offline->parent(), nullptr);
    EXPECT_TRUE(order.order.isEmpty()) << "nothing before the caller returns to the event loop";
    QCoreApplication::processEvents();
    EXPECT_EQ(order.order.join(' ').toStdString(), realOrder.join(' ').toStdString());
    EXPECT_EQ(order.order.size(), 3);
    EXPECT_TRUE(offline->readAll().isEmpty());
    offline->abort();
    EXPECT_EQ(offline->error(), 99);
}

TEST(NetworkReply, ReadsTheBodyInPiecesAndEndsWithMinusOne)
{
    NetworkReply reply(QNetworkAccessManager::GetOperation, QNetworkRequest(QUrl("http://127.0.0.1/s")));
    EXPECT_FALSE(reply.isOpen());
    reply.setBody(QByteArray("0123456789"));
    EXPECT_TRUE(reply.isSequential());
    EXPECT_EQ(reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(), 10);
    char buffer[4];
    const struct {
        qint64 available, read;
        const char* bytes;
    } steps[] = {{10, 4, "0123"}, {6, 4, "4567"}, {2, 2, "89"}, {0, -1, ""}};
    for (const auto& step : steps) {
        EXPECT_EQ(reply.bytesAvailable(), step.available);
        const qint64 got = reply.read(buffer, sizeof buffer);
        EXPECT_EQ(got, step.read);
        if (got > 0) {
            EXPECT_EQ(QByteArray(buffer, static_cast<int>(got)), QByteArray(step.bytes));
        }
    }
    EXPECT_FALSE(reply.isFinished()) << "setBody does not mark the reply finished";

    reply.setBody(QStringLiteral("æ"));
    EXPECT_EQ(reply.bytesAvailable(), 2) << "a new body is read from its start, as UTF-8";
    EXPECT_EQ(reply.readAll(), QByteArray("\xc3\xa6"));
}

TEST(NetworkReply, EmptyBodyStillSignalsAndStatusIsSetApart)
{
    NetworkReply reply(QNetworkAccessManager::PostOperation, QNetworkRequest(QUrl("http://127.0.0.1/e")));
    QSignalSpy readyRead(&reply, &QNetworkReply::readyRead);
    QSignalSpy finished(&reply, &QNetworkReply::finished);
    reply.setBody(QByteArray());
    reply.setHttpStatusCode(404, QByteArray());
    EXPECT_TRUE(readyRead.isEmpty());
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(readyRead.count(), 1);
    EXPECT_EQ(finished.count(), 1);
    char byte;
    EXPECT_EQ(reply.read(&byte, 1), -1);
    EXPECT_EQ(reply.header(QNetworkRequest::ContentLengthHeader), QVariant(0));
    EXPECT_EQ(reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
    EXPECT_FALSE(reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).isValid());

    reply.setHttpStatusCode(200, QByteArray("OK"));
    reply.setContentType("text/plain");
    EXPECT_EQ(reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray(), "OK");
    EXPECT_EQ(reply.header(QNetworkRequest::ContentTypeHeader).toByteArray(), "text/plain");
    EXPECT_EQ(reply.operation(), QNetworkAccessManager::PostOperation);
}

#include "NetworkRepliesTest.moc"
