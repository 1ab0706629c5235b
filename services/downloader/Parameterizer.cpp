#include "services/downloader/Parameterizer.h"

#include "services/downloader/StringHelpers.h"

#include <QLocale>
#include <QTextCodec>

#include <algorithm>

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

bool needsCase(const QString& value)
{
    return std::any_of(value.begin(), value.end(), [](QChar c) {
        return c == QLatin1Char('=') || c == QLatin1Char('&') || c == QLatin1Char(' ');
    });
}

QString encaseValueIfNecessary(const QString& value)
{
    return needsCase(value) ? kStartMarker + value + kEndMarker : value;
}

} // namespace

Parameterizer::Parameterizer(const QString& text)
{
    Parse(text, true);
}

Parameterizer::Parameterizer(const Parameterizer& other)
    : mItems(other.mItems.begin(), other.mItems.begin() + other.mCount)
    , mCount(other.mCount)
{
}

Parameterizer::Parameterizer(Parameterizer&& other) noexcept
    : mItems(std::move(other.mItems))
    , mCount(other.mCount)
{
    other.mItems.clear();
    other.mCount = 0;
}

Parameterizer& Parameterizer::operator=(const Parameterizer& other)
{
    if (this != &other) {
        mItems.assign(other.mItems.begin(), other.mItems.begin() + other.mCount);
        mCount = other.mCount;
    }
    return *this;
}

Parameterizer& Parameterizer::operator=(Parameterizer&& other) noexcept
{
    if (this != &other) {
        mItems = std::move(other.mItems);
        mCount = other.mCount;
        other.mItems.clear();
        other.mCount = 0;
    }
    return *this;
}

const Parameterizer::Item* Parameterizer::find(QStringView key) const
{
    const auto last = mItems.begin() + mCount;
    const auto it = std::lower_bound(mItems.begin(), last, key,
                                     [](const Item& item, QStringView k) { return QStringView(item.key).compare(k) < 0; });
    return it != last && QStringView(it->key) == key ? &*it : nullptr;
}

Parameterizer::Item& Parameterizer::slot(QStringView key, const QString* owned)
{
    const auto last = mItems.begin() + mCount;
    // Lines written by this class come in key order: the common case appends.
    auto it = last;
    if (mCount > 0 && QStringView(mItems[mCount - 1].key).compare(key) >= 0)
        it = std::lower_bound(mItems.begin(), last, key,
                              [](const Item& item, QStringView k) { return QStringView(item.key).compare(k) < 0; });
    if (it != last && QStringView(it->key) == key)
        return *it;
    const auto at = it - mItems.begin();
    if (mCount == static_cast<int>(mItems.size()))
        mItems.emplace_back();
    Item& spare = mItems[mCount];
    if (owned)
        spare.key = *owned;
    else
        spare.key.setUnicode(key.data(), key.size());
    std::rotate(mItems.begin() + at, mItems.begin() + mCount, mItems.begin() + mCount + 1);
    ++mCount;
    return mItems[at];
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
    QString lowered;
    while (position < size) {
        const int equals = text.indexOf(QLatin1Char('='), position);
        if (equals < 0)
            break; // a remainder without "=" holds no item
        QStringView key(text.constData() + position, equals - position);
        position = equals + 1;
        if (key.isEmpty())
            continue;
        if (lowerCaseKeys && std::any_of(key.begin(), key.end(), [](QChar c) {
                return c.unicode() >= 0x80 || (c.unicode() >= 'A' && c.unicode() <= 'Z');
            })) {
            lowered = key.toString().toLower();
            key = lowered;
        }

        // An item without a value holds a null text; an empty encased one an empty text.
        QStringView value;
        bool null = false;
        if (position >= size || text.at(position) == QLatin1Char('&')) {
            position += 1;
            null = true;
        } else if (text.midRef(position, kStartMarkerLength) == kStartMarker) {
            const int valueStart = position + kStartMarkerLength;
            const int end = text.indexOf(kEndMarker, valueStart);
            if (end < 0) {
                // No end marker: the value is lost and nothing after it can be told apart.
                position = size;
                null = true;
            } else {
                value = QStringView(text.constData() + valueStart, end - valueStart);
                position = end + kEndMarkerLength + 1;
            }
        } else {
            const int amp = text.indexOf(QLatin1Char('&'), position);
            const int end = amp < 0 ? size : amp;
            value = QStringView(text.constData() + position, end - position);
            position = amp < 0 ? size : amp + 1;
        }
        QString& stored = slot(key).value;
        if (null)
            stored.clear();
        else if (value.isEmpty())
            stored = QStringLiteral("");
        else
            stored.setUnicode(value.data(), value.size());
    }
    return true;
}

bool Parameterizer::GetPackedParameterString(QString& out, const QString& prefix) const
{
    out = QStringLiteral("?");
    for (int i = 0; i < mCount; ++i) {
        const Item& item = mItems[i];
        if (i > 0)
            out += QLatin1Char('&');
        out += prefix;
        out += item.key;
        out += QLatin1Char('=');
        // A packed line is one line of a file: a line break inside a value would cut it in two,
        // and every reader decodes the escape back.
        if (item.value.contains(QLatin1Char('\r')) || item.value.contains(QLatin1Char('\n'))) {
            QString value = encaseValueIfNecessary(item.value);
            value.replace(QLatin1Char('\r'), QLatin1String("%0d"));
            value.replace(QLatin1Char('\n'), QLatin1String("%0a"));
            out += value;
        } else if (needsCase(item.value)) {
            out += kStartMarker;
            out += item.value;
            out += kEndMarker;
        } else {
            out += item.value;
        }
    }
    return true;
}

bool Parameterizer::ClearAll()
{
    mCount = 0;
    return true;
}

void Parameterizer::GetAllParams(QMap<QString, QString>& out) const
{
    out.clear();
    for (int i = 0; i < mCount; ++i)
        out.insert(mItems[i].key, Decode(mItems[i].value));
}

void Parameterizer::GetPreferencesStartingWith(const QString& prefix, QMap<QString, QString>& out) const
{
    out.clear();
    for (int i = 0; i < mCount; ++i)
        if (mItems[i].key.startsWith(prefix, Qt::CaseInsensitive))
            out.insert(mItems[i].key, Decode(mItems[i].value));
}

QString Parameterizer::GetAllMappingsDebugString() const
{
    QString html = QStringLiteral("<table class='helpTable' ><tr><center><td><b>Help - Dump Parameterizer "
                                  "Mappings</b></td></center></tr>");
    for (int i = 0; i < mCount; ++i) {
        const Item& item = mItems[i];
        QString value = Decode(item.value);
        value.replace(QLatin1String("&"), QLatin1String("&amp;"));
        value.replace(QLatin1String("<"), QLatin1String("&lt;"));
        value.replace(QLatin1String(">"), QLatin1String("&gt;"));
        html += QStringLiteral("<tr><td>%1</td><td>=</td><td>%2</td></tr>").arg(item.key, value);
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
    const QString stored = keyFor(key, lowerCaseKey);
    slot(stored, &stored).value = escaped;
    return true;
}

bool Parameterizer::GetString(const QString& key, QString& value, bool lowerCaseKey) const
{
    const Item* item = find(keyFor(key, lowerCaseKey));
    if (!item)
        return false;
    value = Decode(item->value);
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
    const Item* item = find(keyFor(key, lowerCaseKey));
    if (!item)
        return false;
    // The item moves past the store and stays for reuse.
    const auto at = mItems.begin() + (item - mItems.data());
    std::rotate(at, at + 1, mItems.begin() + mCount);
    --mCount;
    return true;
}

bool Parameterizer::Clear(const QString& key)
{
    return UnsetString(key, true);
}

bool Parameterizer::IsParameterPresent(const QString& key) const
{
    return find(key.toLower()) != nullptr;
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
    // QString::fromUtf8 drops a leading byte-order mark; here it is the value's first character.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return QTextCodec::codecForMib(106)->toUnicode(decoded.constData(), decoded.size(), &state);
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
