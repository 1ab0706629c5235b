#pragma once
// A reply body read into a JSON node document, which reads the text in place: the body is kept
// alive as long as the document, and the document is released with this object.

#include "services/config/INodeDocument.h"

#include <QByteArray>
#include <QString>

#include <functional>

class QIODevice;

namespace Velmar {
namespace Services {

class JsonBodyDocument {
public:
    // Reads all of `device` (nothing for a null device).
    explicit JsonBodyDocument(QIODevice* device);
    ~JsonBodyDocument();
    JsonBodyDocument(const JsonBodyDocument&) = delete;
    JsonBodyDocument& operator=(const JsonBodyDocument&) = delete;

    bool parsed() const { return mParsed; }
    INodeDocument* operator->() const { return mDocument; }
    INodeDocument* document() const { return mDocument; }

    // Calls `take` with the name and text of each scalar member (neither object nor array) of the
    // object the document stands on, in document order; their count.
    int forEachScalar(const std::function<void(const QString&, const QString&)>& take);
    // The same for the root's member `name`, when it is an object; 0 otherwise.
    int forEachScalarOf(const char* name, const std::function<void(const QString&, const QString&)>& take);

private:
    const QByteArray mText;
    INodeDocument* mDocument;
    bool mParsed = false;
};

} // namespace Services
} // namespace Velmar
