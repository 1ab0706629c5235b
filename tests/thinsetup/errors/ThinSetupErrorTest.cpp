#include "ThinSetup/util/ThinSetupContainers.h"
#include "ThinSetup/util/ThinSetupError.h"
#include "tests/services/crypto/LogRecorder.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QVariant>

#include <memory>

using Velmar::Services::LogError;
using Velmar::ThinSetup::ThinSetupError;
using Velmar::ThinSetup::ThinSetupErrorContext;

namespace {

// Receives errors on its own thread, as the UI side receives them from the flow.
class ErrorSink : public QObject {
    Q_OBJECT

public:
    ThinSetupError received;
    QThread* receivedOn = nullptr;

public slots:
    void take(const Velmar::ThinSetup::ThinSetupError& error)
    {
        received = error;
        receivedOn = QThread::currentThread();
        QThread::currentThread()->quit();
    }
};

class ErrorSource : public QObject {
    Q_OBJECT

signals:
    void failed(const Velmar::ThinSetup::ThinSetupError& error);
};

ThinSetupError withTwoContexts()
{
    ThinSetupError error(ThinSetupError::kFileDeleteError);
    error.code = 32;
    error.retryable = 1;
    error.text = "held by 7";
    error.addContext({"C:\\src\\ThinSetup\\util\\PlatformHelpers_Win32.cpp", 120,
                      "Velmar::ThinSetup::PlatformHelpers::deleteFileRobust", "first"});
    error.addContext({"ThinSetup/controllers/UpdateController.cpp", 7, "f", "second"});
    return error;
}

const char* const kTwoContextsText =
    "ThinSetup Error: kFileDeleteError (9:32:held by 7)"
    "\n *** at PlatformHelpers_Win32.cpp:120 - Velmar::ThinSetup::PlatformHelpers::deleteFileRobust - first"
    "\n *** at UpdateController.cpp:7 - f - second";

} // namespace

TEST(ThinSetupError, IntegerConstructorKeepsOnlyKnownTypes)
{
    const struct {
        qint64 given;
        int kept;
    } cases[] = {{0, 0}, {24, 24}, {26, 26}, {27, -1}, {-5, -1}, {-1, -1}, {qint64(1) << 32, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const ThinSetupError error(c.given);
        EXPECT_EQ(error.type, c.kept);
        EXPECT_EQ(error.code, 0);
        EXPECT_EQ(error.retryable, 0);
        EXPECT_TRUE(error.text.isEmpty());
        EXPECT_TRUE(error.contexts.isEmpty());
    }
    EXPECT_TRUE(ThinSetupError(ThinSetupError::kUserCancel).isType(ThinSetupError::kUserCancel));
    EXPECT_TRUE(ThinSetupError(qint64(0)).isNoError());
    EXPECT_FALSE(ThinSetupError().isNoError());
}

TEST(ThinSetupError, TextForm)
{
    EXPECT_EQ(ThinSetupError().toString(), "ThinSetup Error: kInvalid (-1:0:)");
    EXPECT_EQ(ThinSetupError(ThinSetupError::kUnused).toString(), "ThinSetup Error: kUnused (26:0:)");
    EXPECT_EQ(withTwoContexts().toString(), kTwoContextsText);

    ThinSetupError plain(ThinSetupError::kSystemError);
    plain.addContext({"a\\b\\c", 1, "g", "m"});
    plain.addContext({"noseparator", 2, "h", ""});
    EXPECT_EQ(plain.toString(), "ThinSetup Error: kSystemError (11:0:)\n *** at c:1 - g - m"
                                "\n *** at noseparator:2 - h - ");
}

TEST(ThinSetupError, CopiesOwnTheirContexts)
{
    auto original = std::make_unique<ThinSetupError>(withTwoContexts());
    ThinSetupError copy(*original);
    ThinSetupError assigned;
    assigned.addContext({"old", 1, "", ""});
    assigned = *original;
    const ThinSetupError& itself = assigned;
    assigned = itself;
    original.reset();
    // Read after the original is gone: the sanitizer catches any entry they still share.
    EXPECT_EQ(copy.toString(), kTwoContextsText);
    EXPECT_EQ(assigned.toString(), kTwoContextsText);
    EXPECT_EQ(assigned.retryable, 1);
}

TEST(ThinSetupError, ComparesByTypeAlsoThroughTheMetaTypeSystem)
{
    Velmar::ThinSetup::registerThinSetupMetaTypes();
    Velmar::ThinSetup::registerThinSetupMetaTypes();
    ThinSetupError a(ThinSetupError::kFileReadError), b(ThinSetupError::kFileReadError);
    b.code = 5;
    const ThinSetupError c(ThinSetupError::kFileWriteError);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a < c);
    EXPECT_FALSE(c < a);
    EXPECT_EQ(QVariant::fromValue(a), QVariant::fromValue(b));
    EXPECT_NE(QVariant::fromValue(a), QVariant::fromValue(c));
    int order = 0;
    ASSERT_TRUE(QMetaType::compare(&a, &c, qMetaTypeId<ThinSetupError>(), &order));
    EXPECT_LT(order, 0);
}

TEST(ThinSetupMetaTypes, EveryTypeIsKnownByItsQualifiedName)
{
    Velmar::ThinSetup::registerThinSetupMetaTypes();
    const char* const names[] = {
        "Velmar::ThinSetup::ThinSetupConfig",
        "Velmar::ThinSetup::ThinSetupInstallArgumentsWaitInfo",
        "Velmar::ThinSetup::ThinSetupInstallArguments",
        "Velmar::ThinSetup::ThinSetupUpdateArguments",
        "Velmar::ThinSetup::ThinSetupClientEULA",
        "Velmar::ThinSetup::ThinSetupClientEULAs",
        "Velmar::ThinSetup::ThinSetupInstallationProgress",
        "Velmar::ThinSetup::ThinSetupInstallationProgress::State",
        "Velmar::ThinSetup::ThinSetupError",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const int id = QMetaType::type(name);
        ASSERT_NE(id, QMetaType::UnknownType);
        // Queued signals copy through these; a type without them cannot travel.
        void* made = QMetaType::create(id);
        ASSERT_NE(made, nullptr);
        // A default-made enumeration holds no valid value to copy.
        if (!(QMetaType::typeFlags(id) & QMetaType::IsEnumeration)) {
            void* copied = QMetaType::create(id, made);
            EXPECT_NE(copied, nullptr);
            QMetaType::destroy(id, copied);
        }
        QMetaType::destroy(id, made);
    }
    EXPECT_TRUE(QMetaType::hasRegisteredComparators<ThinSetupError>());
}

TEST(ThinSetupErrorContextStreamer, RecordsAndLogsOnlyWithAnError)
{
    LogRecorder log;
    { THINSETUP_ERROR_CONTEXT(nullptr) << "nothing " << 1; }
    EXPECT_TRUE(log.take().empty());

    ThinSetupError error(ThinSetupError::kCreateDirectoryFailed);
    const int line = __LINE__ + 1;
    THINSETUP_ERROR_CONTEXT(&error) << "Unable to create/refresh " << QString("Velmar") << " Temp Folders, error: "
                                    << error.type << " " << (qint64(1) << 40) << " " << QByteArray("b");
    const auto rows = log.take();
    ASSERT_EQ(rows.size(), 1u);
    const QString message = "Unable to create/refresh Velmar Temp Folders, error: 3 1099511627776 b";
    EXPECT_EQ(rows[0].first, LogError);
    EXPECT_EQ(rows[0].second, message);
    ASSERT_EQ(error.contexts.size(), 1);
    EXPECT_EQ(error.contexts[0]->message, message);
    EXPECT_EQ(error.contexts[0]->line, line);
    EXPECT_TRUE(error.contexts[0]->file.endsWith("ThinSetupErrorTest.cpp"));
    EXPECT_EQ(error.contexts[0]->function, "ThinSetupErrorContextStreamer_RecordsAndLogsOnlyWithAnError_Test::TestBody");
}

TEST(ThinSetupError, CrossesThreadsIntactInAQueuedSignal)
{
    Velmar::ThinSetup::registerThinSetupMetaTypes();
    QThread thread;
    ErrorSink sink;
    ErrorSource source;
    sink.moveToThread(&thread);
    QObject::connect(&source, &ErrorSource::failed, &sink, &ErrorSink::take, Qt::QueuedConnection);
    thread.start();
    {
        const ThinSetupError sent = withTwoContexts();
        emit source.failed(sent);
    }
    const bool ended = thread.wait(10000);
    if (!ended) {
        thread.quit();
        thread.wait();
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(sink.receivedOn, &thread);
    EXPECT_EQ(sink.received.toString(), kTwoContextsText);
    EXPECT_EQ(sink.received.retryable, 1);
}

#include "ThinSetupErrorTest.moc"
