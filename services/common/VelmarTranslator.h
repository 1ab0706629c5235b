#pragma once

#include "services/common/YarroTranslator.h"

#include <QMap>
#include <QString>

// The installed translator: the string tables' texts with run-time tokens replaced.
class VelmarTranslator : public YarroTranslator {
    Q_OBJECT

public:
    VelmarTranslator();

    void addToken(const QString& token, const QString& value);
    void removeToken(const QString& token);

    QString translate(const char* context, const char* sourceText,
                      const char* disambiguation = nullptr, int n = -1) const override;

private:
    QMap<QString, QString> mTokens; // replaced in ascending order of the token
};
