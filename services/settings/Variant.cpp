#include "services/settings/Variant.h"

namespace Velmar {
namespace Services {

Variant::Variant(const QVariant& value) : mValue(value) {}
Variant::Variant(const QString& value) : mValue(value) {}
Variant::Variant(const QStringList& value) : mValue(value) {}
Variant::Variant(int value) : mValue(value) {}
Variant::Variant(float value) : mValue(value) {}
Variant::Variant(double value) : mValue(value) {}
Variant::Variant(const char* value) : mValue(QString::fromUtf8(value)) {}
Variant::Variant(qint64 value) : mValue(value) {}
Variant::Variant(quint64 value) : mValue(value) {}
Variant::Variant(bool value) : mValue(value) {}

Variant::operator QString() const
{
    if (mValue.type() == QVariant::String)
        return mValue.toString();
    return QStringLiteral("");
}

Variant::operator int() const
{
    switch (mValue.type()) {
    case QVariant::Int:
    case QVariant::ULongLong:
    case QVariant::Bool:
        return mValue.toInt();
    default:
        return 0;
    }
}

Variant::operator unsigned long long() const
{
    switch (mValue.type()) {
    case QVariant::ULongLong:
    case QVariant::Bool:
        return mValue.toULongLong();
    case QVariant::Int:
        return mValue.toInt() >= 0 ? mValue.toULongLong() : 0;
    default:
        return 0;
    }
}

Variant::operator bool() const
{
    switch (mValue.type()) {
    case QVariant::Bool:
    case QVariant::Int:
    case QVariant::ULongLong:
    case QVariant::String:
        return mValue.toBool();
    default:
        return false;
    }
}

Variant::operator float() const
{
    switch (mValue.userType()) {
    case QMetaType::Float:
        return mValue.value<float>();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return mValue.toFloat();
    default:
        return 0.0f;
    }
}

Variant::operator double() const
{
    return static_cast<double>(operator float());
}

bool Variant::isNull() const
{
    return mValue.isNull();
}

Variant::Type Variant::type() const
{
    return static_cast<Type>(mValue.type());
}

QString Variant::toString() const
{
    return mValue.toString();
}

QStringList Variant::toStringList() const
{
    return mValue.toStringList();
}

QString Variant::arg(const QString& a) const
{
    return toString().arg(a);
}

Variant Variant::operator=(const Variant& other)
{
    if (mValue != other.mValue)
        mValue = other.mValue;
    return *this;
}

bool Variant::operator==(const Variant& other) const
{
    return mValue == other.mValue;
}

bool Variant::operator!=(const Variant& other) const
{
    return mValue != other.mValue;
}

bool operator==(const QVariant& left, const Variant& right)
{
    return left == right.toQVariant();
}

bool operator!=(const QVariant& left, const Variant& right)
{
    return left != right.toQVariant();
}

QString operator+(const Variant& left, const QString& right)
{
    return left.toString() + right;
}

QString operator+(const Variant& left, const char* right)
{
    return left.toString() + QString::fromUtf8(right);
}

} // namespace Services
} // namespace Velmar
