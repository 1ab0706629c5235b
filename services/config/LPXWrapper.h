#pragma once
// The node document over an XML DOM document. It remembers one previous node, which is enough for
// the enter-read-leave walks of the record readers at any depth.

#include "services/config/INodeDocument.h"

#include <QDomDocument>
#include <QDomNode>

class LPXWrapper : public INodeDocument {
public:
    LPXWrapper(const QDomDocument& document, const QDomNode& node);
    ~LPXWrapper() override;

    bool parse(const char* text) override;
    bool parseUtf8(const char* text) override;
    bool reset() override;
    bool enterArray(const char* name) override;
    bool enterChild(const char* name) override;
    bool enterFirstChild() override;
    bool nextSiblingNamed(const char* name) override;
    bool nextSibling() override;
    bool leave() override;
    bool firstAttribute() override;
    bool nextAttribute() override;
    bool hasAttribute(const char* name) override;
    bool removeChildren() override;
    bool firstElement() override;
    bool nextElement() override;
    const char* nodeName() override;
    const char* nodeText() override;
    const char* lastAttributeValue() override;
    const char* attribute(const char* name) override;
    const char* attributeName() override;
    bool addArray(const char* name) override;
    void clearElement() override;
    bool leaveArray() override;
    bool addChildWithText(const char* name, const char* text) override;
    bool addObject(const char* name) override;
    bool setAttribute(const char* name, const char* value) override;
    bool setText(const char* text) override;
    bool reservedQuery() override;
    QByteArray serialize() override;
    void release() override;

    // Deeper XML, and XML with a document type declaration (and so entities of its own), is
    // refused before the DOM is built: building and freeing a DOM recurses once per level, and
    // the text comes from outside.
    static constexpr int kMaxDepth = 512;

private:
    const char* result(const QString& text);

    QDomDocument mDocument;
    QDomNode mPrevious;
    QDomNode mCurrent;
    QByteArray mBuffer;
};
