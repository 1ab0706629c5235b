#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace Velmar {
namespace Services {

// The value in which every setting travels. The conversion operators are strict: a null value, or
// a stored type outside the short list that a conversion accepts, gives the target's empty value
// (0, false, ""), never a number parsed out of text. toString(), toStringList() and toQVariant()
// keep Qt's loose conversions within reach.
class Variant {
public:
    // Numbered as QVariant::Type; type() hands the stored value's type through unchanged, so any
    // Qt type number can appear.
    enum Type : int {
        Invalid = QVariant::Invalid,
        Bool = QVariant::Bool,
        Int = QVariant::Int,
        UInt = QVariant::UInt,
        LongLong = QVariant::LongLong,
        ULongLong = QVariant::ULongLong,
        Double = QVariant::Double,
        String = QVariant::String,
        StringList = QVariant::StringList,
        Float = QMetaType::Float,
    };

    Variant() = default;
    Variant(const QVariant& value);
    Variant(const Variant& other) = default;
    Variant(const QString& value);
    Variant(const QStringList& value);
    Variant(int value);
    Variant(float value);
    Variant(double value);
    // The bytes are read as UTF-8.
    Variant(const char* value);
    Variant(qint64 value);
    Variant(quint64 value);
    Variant(bool value);

    operator QString() const;
    operator int() const;
    operator unsigned long long() const;
    operator bool() const;
    operator float() const;
    // The single-precision result widened, so float and double readers agree.
    operator double() const;

    bool isNull() const;
    Type type() const;
    QString toString() const;
    QStringList toStringList() const;
    const QVariant& toQVariant() const { return mValue; }
    QString arg(const QString& a) const;

    // Keeps the stored value, and with it its type, when the other compares equal under QVariant's
    // rules (Int 1 stays Int when assigned Double 1.0).
    Variant operator=(const Variant& other);
    bool operator==(const Variant& other) const;
    bool operator!=(const Variant& other) const;

private:
    QVariant mValue;
};

bool operator==(const QVariant& left, const Variant& right);
bool operator!=(const QVariant& left, const Variant& right);
QString operator+(const Variant& left, const QString& right);
QString operator+(const Variant& left, const char* right);

} // namespace Services
} // namespace Velmar

Q_DECLARE_METATYPE(Velmar::Services::Variant)
