// The strict conversions of Variant: a value converts only from the stored types each target
// accepts, and gives the target's empty value otherwise.
#include "services/settings/Variant.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <thread>

using Velmar::Services::Variant;

namespace {

TEST(Variant, StrictConversionsByStoredType)
{
    struct Case {
        const char* label;
        Variant value;
        QString asString;
        int asInt;
        unsigned long long asUnsigned;
        bool asBool;
        double asDouble;
        QString loose;
    };
    const Case cases[] = {
        {"null", Variant(), "", 0, 0, false, 0.0, ""},
        {"text of digits", Variant("5"), "5", 0, 0, true, 0.0, "5"},
        {"Int 5", Variant(5), "", 5, 5, true, 5.0, "5"},
        {"Int -1", Variant(-1), "", -1, 0, true, -1.0, "-1"},
        {"true", Variant(true), "", 1, 1, true, 0.0, "true"},
        {"LongLong 5", Variant(qint64(5)), "", 0, 0, false, 5.0, "5"},
        {"ULongLong 7", Variant(quint64(7)), "", 7, 7, true, 7.0, "7"},
        {"Double 3.7", Variant(3.7), "", 0, 0, false, double(float(3.7)), "3.7"},
        {"text FALSE", Variant("FALSE"), "FALSE", 0, 0, false, 0.0, "FALSE"},
        {"text false", Variant(QStringLiteral("false")), "false", 0, 0, false, 0.0, "false"},
        {"text yes", Variant("yes"), "yes", 0, 0, true, 0.0, "yes"},
        {"text 0", Variant("0"), "0", 0, 0, false, 0.0, "0"},
        {"UInt 5", Variant(QVariant(5u)), "", 0, 0, false, 0.0, "5"},
        {"list", Variant(QStringList {"a"}), "", 0, 0, false, 0.0, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString asString = c.value;
        EXPECT_EQ(asString, c.asString);
        EXPECT_FALSE(asString.isNull());
        EXPECT_EQ(int(c.value), c.asInt);
        EXPECT_EQ((unsigned long long)(c.value), c.asUnsigned);
        EXPECT_EQ(bool(c.value), c.asBool);
        EXPECT_EQ(double(c.value), c.asDouble);
        EXPECT_EQ(c.value.toString(), c.loose);
    }
}

TEST(Variant, FloatKeepsItsOwnType)
{
    const Variant value(2.7f);
    EXPECT_EQ(value.type(), 38);
    EXPECT_EQ(float(value), 2.7f);
    EXPECT_EQ(double(value), double(2.7f));
    EXPECT_EQ(int(value), 0);
    EXPECT_EQ(Variant().type(), Variant::Invalid);
    EXPECT_TRUE(Variant().isNull());
    EXPECT_EQ(Variant(qint64(1)).type(), Variant::LongLong);
    EXPECT_EQ(Variant("x").type(), Variant::String);
}

TEST(Variant, AssignmentKeepsAnEqualValue)
{
    Variant value(1);
    const Variant returned = (value = Variant(1.0));
    EXPECT_EQ(value.type(), Variant::Int);
    EXPECT_EQ(returned.type(), Variant::Int);
    value = Variant(2.5);
    EXPECT_EQ(value.type(), Variant::Double);
    EXPECT_EQ(double(value), 2.5);
}

TEST(Variant, ComparisonsAndText)
{
    EXPECT_TRUE(Variant(1) == Variant(1.0));
    EXPECT_TRUE(Variant("a") != Variant("b"));
    EXPECT_TRUE(QVariant(3) == Variant(3));
    EXPECT_TRUE(QVariant(3) != Variant(4));
    EXPECT_EQ(Variant(5) + QStringLiteral(" items"), QStringLiteral("5 items"));
    EXPECT_EQ(Variant("a") + "b", QStringLiteral("ab"));
    EXPECT_EQ(Variant("%2 and %1").arg("x"), QStringLiteral("%2 and x"));
    EXPECT_EQ(Variant(QStringList {"a", "b"}).toStringList(), (QStringList {"a", "b"}));
    EXPECT_EQ(Variant("Zürich").toString(), QString::fromUtf8("Zürich"));
}

class VariantSender : public QObject {
    Q_OBJECT
signals:
    void value(Velmar::Services::Variant value);
};

TEST(Variant, CrossesThreadsInAQueuedSignal)
{
    ASSERT_NE(qRegisterMetaType<Variant>("Velmar::Services::Variant"), 0);
    EXPECT_STREQ(QMetaType::typeName(qMetaTypeId<Variant>()), "Velmar::Services::Variant");

    VariantSender sender;
    QObject receiver;
    QString received;
    std::thread::id receivedOn;
    QObject::connect(&sender, &VariantSender::value, &receiver,
                     [&](const Variant& v) {
                         received = QString(v);
                         receivedOn = std::this_thread::get_id();
                     },
                     Qt::QueuedConnection);
    // Emitted on a thread of its own, delivered by this thread's event queue once that thread
    // has ended (joining it orders everything it did before the delivery).
    std::thread::id emittedOn;
    std::thread worker([&] {
        emittedOn = std::this_thread::get_id();
        emit sender.value(Variant(QStringLiteral("across")));
    });
    worker.join();
    EXPECT_TRUE(received.isEmpty());
    QCoreApplication::sendPostedEvents(&receiver, QEvent::MetaCall);
    EXPECT_EQ(received, QStringLiteral("across"));
    EXPECT_EQ(receivedOn, std::this_thread::get_id());
    EXPECT_NE(emittedOn, receivedOn);
}

} // namespace

#include "VariantTest.moc"
