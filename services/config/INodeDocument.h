#pragma once
// A cursor over a tree document (XML or JSON): readers enter and leave children by name and read
// the text and attributes of the node they stand on, so one reader serves both kinds. Names are
// NUL-terminated ASCII, values UTF-8; a returned text lives in the document's buffer until the next
// operation that returns a text. One thread at a time.

#include <QByteArray>

class INodeDocument {
public:
    virtual ~INodeDocument();

    virtual bool parse(const char* text) = 0;
    virtual bool parseUtf8(const char* text) = 0;
    virtual bool reset() = 0;
    virtual bool enterArray(const char* name) = 0;
    virtual bool enterChild(const char* name) = 0;
    virtual bool enterFirstChild() = 0;
    virtual bool nextSiblingNamed(const char* name) = 0;
    virtual bool nextSibling() = 0;
    virtual bool leave() = 0;
    virtual bool firstAttribute() = 0;
    virtual bool nextAttribute() = 0;
    virtual bool hasAttribute(const char* name) = 0;
    virtual bool removeChildren() = 0;
    virtual bool firstElement() = 0;
    virtual bool nextElement() = 0;
    virtual const char* nodeName() = 0;
    virtual const char* nodeText() = 0;
    virtual const char* lastAttributeValue() = 0;
    virtual const char* attribute(const char* name) = 0;
    virtual const char* attributeName() = 0;
    virtual bool addArray(const char* name) = 0;
    virtual void clearElement() = 0;
    virtual bool leaveArray() = 0;
    virtual bool addChildWithText(const char* name, const char* text) = 0;
    virtual bool addObject(const char* name) = 0;
    virtual bool setAttribute(const char* name, const char* value) = 0;
    virtual bool setText(const char* text) = 0;
    virtual bool reservedQuery() = 0;
    virtual QByteArray serialize() = 0;
    // Deletes the document.
    virtual void release() = 0;
};
