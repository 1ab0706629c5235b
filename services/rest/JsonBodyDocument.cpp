#include "services/rest/JsonBodyDocument.h"

#include "services/config/JsonDocument.h"

#include <QIODevice>

namespace Velmar {
namespace Services {

JsonBodyDocument::JsonBodyDocument(QIODevice* device)
    : mText(device ? device->readAll() : QByteArray()), mDocument(createJsonDocument())
{
    mParsed = mDocument && mDocument->parse(mText.constData());
}

JsonBodyDocument::~JsonBodyDocument()
{
    if (mDocument)
        mDocument->release();
}

int JsonBodyDocument::forEachScalar(const std::function<void(const QString&, const QString&)>& take)
{
    if (!mParsed)
        return 0;
    int count = 0;
    for (bool on = mDocument->firstAttribute(); on; on = mDocument->nextAttribute()) {
        take(QString::fromUtf8(mDocument->attributeName()), QString::fromUtf8(mDocument->lastAttributeValue()));
        ++count;
    }
    return count;
}

int JsonBodyDocument::forEachScalarOf(const char* name, const std::function<void(const QString&, const QString&)>& take)
{
    if (!mParsed || !mDocument->enterChild(name))
        return 0;
    return forEachScalar(take);
}

} // namespace Services
} // namespace Velmar
