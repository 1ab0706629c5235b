#pragma once
// Text values under text keys, kept in key order, with typed accessors, a query-string reader and
// the packed one-line writer of the CRC map file and the package manifest.

#include <QList>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringView>

#include <vector>

namespace Velmar {
namespace Downloader {

class Parameterizer {
public:
    Parameterizer() = default;
    explicit Parameterizer(const QString& text);
    Parameterizer(const Parameterizer& other);
    Parameterizer(Parameterizer&& other) noexcept;
    Parameterizer& operator=(const Parameterizer& other);
    Parameterizer& operator=(Parameterizer&& other) noexcept;

    // Reads "?key=value&..." into the store, adding to what it holds. False only for a non-empty
    // text without "?".
    bool Parse(const QString& text, bool lowerCaseKeys);
    bool GetPackedParameterString(QString& out, const QString& prefix) const;
    bool ClearAll();
    void GetAllParams(QMap<QString, QString>& out) const;
    void GetPreferencesStartingWith(const QString& prefix, QMap<QString, QString>& out) const;
    QString GetAllMappingsDebugString() const;

    bool SetString(const QString& key, const QString& value, bool lowerCaseKey);
    bool GetString(const QString& key, QString& value, bool lowerCaseKey) const;
    QString GetString(const QString& key) const;
    bool UnsetString(const QString& key, bool lowerCaseKey);
    bool Clear(const QString& key);
    bool IsParameterPresent(const QString& key) const;
    static bool ValidateKey(const QString& key);

    bool SetBool(const QString& key, bool value);
    bool GetBool(const QString& key, bool& value) const;
    bool GetBool(const QString& key) const;
    bool SetLong(const QString& key, qint32 value);
    bool GetLong(const QString& key, qint32& value) const;
    qint32 GetLong(const QString& key) const;
    bool SetULong(const QString& key, quint32 value);
    bool GetULong(const QString& key, quint32& value) const;
    quint32 GetULong(const QString& key) const;
    bool Set64BitInt(const QString& key, qint64 value);
    bool Get64BitInt(const QString& key, qint64& value) const;
    qint64 Get64BitInt(const QString& key) const;
    bool SetFloat(const QString& key, float value);
    bool GetFloat(const QString& key, float& value) const;
    float GetFloat(const QString& key) const;
    bool SetVoid(const QString& key, void* value);
    bool GetVoid(const QString& key, void*& value) const;
    void* GetVoid(const QString& key) const;
    bool SetPoint(const QString& key, const QPoint& value);
    bool GetPoint(const QString& key, QPoint& value) const;
    QPoint GetPoint(const QString& key) const;
    bool SetRect(const QString& key, const QRect& value);
    bool GetRect(const QString& key, QRect& value) const;
    QRect GetRect(const QString& key) const;
    bool SetColor(const QString& key, quint8 red, quint8 green, quint8 blue);
    bool GetColor(const QString& key, quint8& red, quint8& green, quint8& blue) const;

    // Splits the text at "," (empty parts kept) and reads every part as a base-10 integer; false
    // with fewer than `required` parts or any part that is not a number.
    static bool ParseIntegers(const QString& text, int required, QList<int>& out);

    // Percent escapes of the stored form decoded as UTF-8.
    static QString Decode(const QString& stored);

private:
    struct Item {
        QString key;
        QString value;
    };

    // The decoded, trimmed text of a present, non-empty value; false otherwise.
    bool numberText(const QString& key, QString& text) const;
    const Item* find(QStringView key) const;
    // The live item under `key`, added in key order when absent (taking `owned` as its key when
    // given, else a copy of `key`); its value is the caller's to set.
    Item& slot(QStringView key, const QString* owned = nullptr);

    // The first mCount items are the store, ordered by key (as a map would keep them). Items past
    // mCount are left over from earlier contents: a reader that clears and parses line after line
    // refills their strings in place instead of allocating every key and value afresh.
    std::vector<Item> mItems;
    int mCount = 0;
};

} // namespace Downloader
} // namespace Velmar
