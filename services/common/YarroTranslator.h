#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QTranslator>

// Answers Qt's translation requests from an XML string table of one locale, laid over the
// American English table, and can stretch or cut every answer so that testers see layouts with
// longer texts.
class YarroTranslator : public QTranslator {
    Q_OBJECT

public:
    explicit YarroTranslator(QObject* parent);

    // Loads prefix + locale + suffix (en_US first for any other locale); true when the
    // requested locale's file was read.
    bool loadLocale(const QString& prefix, const QString& locale, const QString& suffix);
    void setLengthFactor(float factor);

    QString translate(const char* context, const char* sourceText,
                      const char* disambiguation = nullptr, int n = -1) const override;

private:
    bool loadLocaleFile(const QString& prefix, const QString& locale, const QString& suffix);
    void addAliases();
    QString stretched(const QString& text) const;

    QHash<QByteArray, QString> mStrings;
    QString mCurrentLocale;
    float mLengthFactor = 1.0f;
};
