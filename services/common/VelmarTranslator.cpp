#include "services/common/VelmarTranslator.h"

VelmarTranslator::VelmarTranslator() : YarroTranslator(nullptr) {}

void VelmarTranslator::addToken(const QString& token, const QString& value)
{
    mTokens.insert(token, value);
}

void VelmarTranslator::removeToken(const QString& token) { mTokens.remove(token); }

QString VelmarTranslator::translate(const char* context, const char* sourceText,
                                    const char* disambiguation, int) const
{
    // Tokens are replaced after stretching, so a stretched text keeps its padding.
    QString text = YarroTranslator::translate(context, sourceText, disambiguation, -1);
    if (text.isEmpty())
        return text;
    for (auto token = mTokens.cbegin(); token != mTokens.cend(); ++token)
        text.replace(token.key(), token.value(), Qt::CaseSensitive);
    return text;
}
