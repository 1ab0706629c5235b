#include "services/downloader/Parameterizer.h"

#include "services/downloader/StringHelpers.h"

#include <QLocale>

#include <cctype>

namespace Velmar {
namespace Downloader {

namespace {

const QString kStartMarker = QStringLiteral("<tvdvalue:");
const QString kEndMarker = QStringLiteral(":tvdvalue>");
const int kStartMarkerLength = kStartMarker.size();
const int kEndMarkerLength = kEndMarker.size();

QString keyFor(const QString& key, bool lowerCase)
{
    return lowerCase ? key.toLower() : key;
}

QString encaseValueIfNecessary(const QString& value)
{
    if (value.contains(QLatin1Char('=')) || value.contains(QLatin1Char('&'))
        || value.contains(QLatin1Char(' ')))
        return kStartMarker + value + kEndMarker;
    return value;
}

} // namespace

Parameterizer::Parameterizer(const QString& text)
{
    Parse(text, true);
}

Parameterizer::Parameterizer(Parameterizer&& other) noexcept
    : mValues(std::move(other.mValues))
{
    other.mValues.clear();
}

Parameterizer& Parameterizer::operator=(const Parameterizer& other)
{
    if (this != &other)
        mValues = other.mValues;
    return *this;
}

Parameterizer& Parameterizer::operator=(Parameterizer&& other) noexcept
{
    if (this != &other) {
        mValues = std::move(other.mValues);
        other.mValues.clear();
    }
    return *this;
}

bool Parameterizer::Parse(const QString& text, bool lowerCaseKeys)
{
    if (text.isEmpty())
        return true;
    const int question = text.indexOf(QLatin1Char('?'));
    if (question < 0)
        return false;
    const int size = text.size();
    int position = question + 1;
    while (position < size) {
        const int equals = text.indexOf(QLatin1Char('='), position);
        if (equals < 0)
            break; // a remainder without "=" holds no item
        const QString key = text.mid(position, equals - position);
        position = equals + 1;
        if (key.isEmpty())
            continue;

        QString value;
        if (position >= size || text.at(position) == QLatin1Char('&')) {
            position += 1;
        } else if (text.midRef(position, kStartMarkerLength) == kStartMarker) {
            const int valueStart = position + kStartMarkerLength;
            const int end = text.indexOf(kEndMarker, valueStart);
            if (end < 0) {
                // No end marker: the value is lost and nothing after it can be told apart.
                position = size;
            } else {
                value = text.mid(valueStart, end - valueStart);
                position = end + kEndMarkerLength + 1;
            }
        } else {
            const int amp = text.indexOf(QLatin1Char('&'), position);
            const int end = amp < 0 ? size : amp;
            value = text.mid(position, end - position);
            position = amp < 0 ? size : amp + 1;
        }
        mValues.insert(keyFor(key, lowerCaseKeys), value);
    }
    return true;
}

bool Parameterizer::GetPackedParameterString(QString& out, const QString& prefix) const
{
    out = QStringLiteral("?");
    for (auto it = mValues.constBegin(); it != mValues.constEnd(); ++it) {
        if (it != mValues.constBegin())
            out += QLatin1Char('&');
        QString value = encaseValueIfNecessary(it.value());
        // A packed line is one line of a file: a line break inside a value would cut it in two,
        // and every reader decodes the escape back.
        value.replace(QLatin1Char('\r'), QLatin1String("%0d"));
        value.replace(QLatin1Char('\n'), QLatin1String("%0a"));
        out += prefix + it.key() + QLatin1Char('=') + value;
    }
    return true;
}

bool Parameterizer::ClearAll()
{
    mValues.clear();
    return true;
}

void Parameterizer::GetAllParams(QMap<QString, QString>& out) const
{
    out.clear();
    for (auto it = mValues.constBegin(); it != mValues.constEnd(); ++it)
        out.insert(it.key(), Decode(it.value()));
}

void Parameterizer::GetPreferencesStartingWith(const QString& prefix, QMap<QString, QString>& out) const
{
    out.clear();
    for (auto it = mValues.constBegin(); it != mValues.constEnd(); ++it)
        if (it.key().startsWith(prefix, Qt::CaseInsensitive))
            out.insert(it.key(), Decode(it.value()));
}

QString Parameterizer::GetAllMappingsDebugString() const
{
    QString html = QStringLiteral("<table class='helpTable' ><tr><center><td><b>Help - Dump Parameterizer "
                                  "Mappings</b></td></center></tr>");
    for (auto it = mValues.constBegin(); it != mValues.constEnd(); ++it) {
        QString value = Decode(it.value());
        value.replace(QLatin1String("&"), QLatin1String("&amp;"));
        value.replace(QLatin1String("<"), QLatin1String("&lt;"));
        value.replace(QLatin1String(">"), QLatin1String("&gt;"));
        html += QStringLiteral("<tr><td>%1</td><td>=</td><td>%2</td></tr>").arg(it.key(), value);
    }
    html += QStringLiteral("</table>");
    html.replace(QLatin1String("%"), QLatin1String("%%"));
    html.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    return html;
}

bool Parameterizer::SetString(const QString& key, const QString& value, bool lowerCaseKey)
{
    QString escaped(value);
    if (!value.isEmpty() && !StringHelpers::EscapeURL(escaped))
        return false;
    mValues.insert(keyFor(key, lowerCaseKey), escaped);
    return true;
}

bool Parameterizer::GetString(const QString& key, QString& value, bool lowerCaseKey) const
{
    const auto it = mValues.constFind(keyFor(key, lowerCaseKey));
    if (it == mValues.constEnd())
        return false;
    value = Decode(it.value());
    return true;
}

QString Parameterizer::GetString(const QString& key) const
{
    QString value;
    GetString(key, value, true);
    return value;
}

bool Parameterizer::UnsetString(const QString& key, bool lowerCaseKey)
{
    return mValues.remove(keyFor(key, lowerCaseKey)) > 0;
}

bool Parameterizer::Clear(const QString& key)
{
    return UnsetString(key, true);
}

bool Parameterizer::IsParameterPresent(const QString& key) const
{
    return mValues.contains(key.toLower());
}

bool Parameterizer::ValidateKey(const QString& key)
{
    return !key.contains(QLatin1Char('='));
}

QString Parameterizer::Decode(const QString& stored)
{
    if (!stored.contains(QLatin1Char('%')))
        return stored;
    const QByteArray bytes = stored.toUtf8();
    QByteArray decoded;
    decoded.reserve(bytes.size());
    for (int i = 0; i < bytes.size(); ++i) {
        if (bytes.at(i) == '%' && i + 2 < bytes.size() && std::isxdigit(static_cast<uchar>(bytes.at(i + 1)))
            && std::isxdigit(static_cast<uchar>(bytes.at(i + 2)))) {
            decoded.append(QByteArray::fromHex(bytes.mid(i + 1, 2)));
            i += 2;
            continue;
        }
        decoded.append(bytes.at(i));
    }
    return QString::fromUtf8(decoded.constData(), decoded.size());
}

bool Parameterizer::numberText(const QString& key, QString& text) const
{
    QString value;
    if (!GetString(key, value, true))
        return false;
    text = value.trimmed();
    return !value.isEmpty();
}

bool Parameterizer::SetBool(const QString& key, bool value)
{
    return SetString(key, value ? QStringLiteral("1") : QStringLiteral("0"), true);
}

bool Parameterizer::GetBool(const QString& key, bool& value) const
{
    qint32 number = 0;
    if (!GetLong(key, number))
        return false;
    value = number != 0;
    return true;
}

bool Parameterizer::GetBool(const QString& key) const
{
    bool value = false;
    GetBool(key, value);
    return value;
}

bool Parameterizer::SetLong(const QString& key, qint32 value)
{
    return SetString(key, QString::number(value), true);
}

bool Parameterizer::GetLong(const QString& key, qint32& value) const
{
    QString text;
    if (!numberText(key, text))
        return false;
    bool ok = false;
    value = text.toInt(&ok, 10);
    return ok;
}

qint32 Parameterizer::GetLong(const QString& key) const
{
    qint32 value = 0;
    return GetLong(key, value) ? value : 0;
}

bool Parameterizer::SetULong(const QString& key, quint32 value)
{
    return SetString(key, QString::number(value), true);
}

bool Parameterizer::GetULong(const QString& key, quint32& value) const
{
    QString text;
    if (!numberText(key, text))
        return false;
    bool ok = false;
    value = text.toUInt(&ok, 10);
    return ok;
}

quint32 Parameterizer::GetULong(const QString& key) const
{
    quint32 value = 0;
    return GetULong(key, value) ? value : 0;
}

bool Parameterizer::Set64BitInt(const QString& key, qint64 value)
{
    return SetString(key, QString::number(value), true);
}

bool Parameterizer::Get64BitInt(const QString& key, qint64& value) const
{
    QString text;
    if (!numberText(key, text))
        return false;
    bool ok = false;
    value = text.toLongLong(&ok, 10);
    return ok;
}

qint64 Parameterizer::Get64BitInt(const QString& key) const
{
    qint64 value = 0;
    return Get64BitInt(key, value) ? value : 0;
}

bool Parameterizer::SetFloat(const QString& key, float value)
{
    return SetString(key, QString::asprintf("%g", static_cast<double>(value)), true);
}

bool Parameterizer::GetFloat(const QString& key, float& value) const
{
    QString text;
    if (!numberText(key, text))
        return false;
    bool ok = false;
    value = QLocale::c().toFloat(text, &ok);
    return ok;
}

float Parameterizer::GetFloat(const QString& key) const
{
    float value = 0.0f;
    return GetFloat(key, value) ? value : 0.0f;
}

bool Parameterizer::SetVoid(const QString& key, void* value)
{
    return SetString(key, QString::number(static_cast<qint64>(reinterpret_cast<qintptr>(value))), true);
}

bool Parameterizer::GetVoid(const QString& key, void*& value) const
{
    QString text;
    if (!numberText(key, text))
        return false;
    bool ok = false;
    value = reinterpret_cast<void*>(static_cast<qintptr>(text.toLongLong(&ok, 10)));
    return ok;
}

void* Parameterizer::GetVoid(const QString& key) const
{
    void* value = nullptr;
    return GetVoid(key, value) ? value : nullptr;
}

bool Parameterizer::SetPoint(const QString& key, const QPoint& value)
{
    return SetString(key, QStringLiteral("%1,%2").arg(value.x()).arg(value.y()), true);
}

bool Parameterizer::GetPoint(const QString& key, QPoint& value) const
{
    QString text;
    QList<int> parts;
    if (!GetString(key, text, true) || !ParseIntegers(text, 2, parts))
        return false;
    value = QPoint(parts.at(0), parts.at(1));
    return true;
}

QPoint Parameterizer::GetPoint(const QString& key) const
{
    QPoint value;
    return GetPoint(key, value) ? value : QPoint();
}

bool Parameterizer::SetRect(const QString& key, const QRect& value)
{
    return SetString(key, QStringLiteral("%1,%2,%3,%4")
                              .arg(value.left()).arg(value.top()).arg(value.right()).arg(value.bottom()),
                     true);
}

bool Parameterizer::GetRect(const QString& key, QRect& value) const
{
    QString text;
    QList<int> parts;
    if (!GetString(key, text, true) || !ParseIntegers(text, 4, parts))
        return false;
    value = QRect(QPoint(parts.at(0), parts.at(1)), QPoint(parts.at(2), parts.at(3)));
    return true;
}

QRect Parameterizer::GetRect(const QString& key) const
{
    QRect value;
    return GetRect(key, value) ? value : QRect();
}

bool Parameterizer::SetColor(const QString& key, quint8 red, quint8 green, quint8 blue)
{
    return SetString(key, QStringLiteral("%1,%2,%3").arg(red).arg(green).arg(blue), true);
}

bool Parameterizer::GetColor(const QString& key, quint8& red, quint8& green, quint8& blue) const
{
    QString text;
    QList<int> parts;
    if (!GetString(key, text, true) || !ParseIntegers(text, 3, parts))
        return false;
    red = static_cast<quint8>(parts.at(0) & 0xFF);
    green = static_cast<quint8>(parts.at(1) & 0xFF);
    blue = static_cast<quint8>(parts.at(2) & 0xFF);
    return true;
}

bool Parameterizer::ParseIntegers(const QString& text, int required, QList<int>& out)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() < required)
        return false;
    bool all = true;
    for (const QString& part : parts) {
        bool ok = false;
        out.append(part.trimmed().toInt(&ok, 10));
        all = all && ok;
    }
    return all;
}

} // namespace Downloader
} // namespace Velmar
