#include "services/config/LPXWrapper.h"

#include <QDomElement>
#include <QTextStream>
#include <QXmlStreamReader>

namespace {

QString nameOf(const char* name)
{
    return QString::fromLatin1(name ? name : "");
}

// The scan reads prefixed names as names, as the DOM's parser does, and refuses a text it cannot
// read to the end: beyond the point where it stopped, the DOM's parser might still go on and
// nest without bound. A document type declaration is refused where it stands, before any of its
// entities is used: the documents need none, and a small text could declare an entity that
// expands into gigabytes.
bool acceptableForDom(const QByteArray& text, int limit)
{
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            return false;
        case QXmlStreamReader::StartElement:
            if (++depth > limit)
                return false;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    return !reader.hasError();
}

} // namespace

LPXWrapper::LPXWrapper(const QDomDocument& document, const QDomNode& node)
    : mDocument(document)
    , mCurrent(node)
{
}

LPXWrapper::~LPXWrapper() = default;

const char* LPXWrapper::result(const QString& text)
{
    mBuffer = text.toUtf8();
    return mBuffer.constData();
}

bool LPXWrapper::parse(const char* text)
{
    mDocument.clear();
    mPrevious.clear();
    mCurrent.clear();
    const QByteArray bytes(text ? text : "");
    // Errors are not reported: a document that does not load is left empty, not half-read, and
    // reset() says so.
    if (!acceptableForDom(bytes, kMaxDepth) || !mDocument.setContent(bytes))
        mDocument = QDomDocument();
    return reset();
}

bool LPXWrapper::parseUtf8(const char* text)
{
    return parse(text);
}

bool LPXWrapper::reset()
{
    mPrevious.clear();
    mCurrent = mDocument.documentElement();
    return !mCurrent.isNull();
}

bool LPXWrapper::enterArray(const char*)
{
    return false;
}

bool LPXWrapper::enterChild(const char* name)
{
    mPrevious = mCurrent;
    mCurrent = mCurrent.firstChildElement(nameOf(name));
    return !mCurrent.isNull();
}

bool LPXWrapper::enterFirstChild()
{
    mPrevious = mCurrent;
    mCurrent = mCurrent.firstChild();
    return !mCurrent.isNull();
}

bool LPXWrapper::nextSiblingNamed(const char* name)
{
    if (mCurrent.isNull()) {
        reset();
        return mCurrent.nodeName() == nameOf(name);
    }
    mCurrent = mCurrent.nextSiblingElement(nameOf(name));
    return !mCurrent.isNull();
}

bool LPXWrapper::nextSibling()
{
    if (mCurrent.isNull())
        return reset();
    mCurrent = mCurrent.nextSiblingElement();
    return !mCurrent.isNull();
}

bool LPXWrapper::leave()
{
    mCurrent = mPrevious;
    if (!mCurrent.isNull())
        mPrevious = mCurrent.parentNode();
    return !mCurrent.isNull();
}

bool LPXWrapper::firstAttribute()
{
    return false;
}

bool LPXWrapper::nextAttribute()
{
    return false;
}

bool LPXWrapper::hasAttribute(const char* name)
{
    const QDomElement element = mCurrent.toElement();
    if (element.isNull() || !element.hasAttribute(nameOf(name)))
        return false;
    result(element.attribute(nameOf(name)));
    return true;
}

bool LPXWrapper::removeChildren()
{
    if (mCurrent.isNull())
        return false;
    while (mCurrent.hasChildNodes())
        mCurrent.removeChild(mCurrent.firstChild());
    return true;
}

bool LPXWrapper::firstElement()
{
    return false;
}

bool LPXWrapper::nextElement()
{
    return false;
}

const char* LPXWrapper::nodeName()
{
    if (mCurrent.isNull())
        return nullptr;
    return result(mCurrent.nodeName());
}

const char* LPXWrapper::nodeText()
{
    if (mCurrent.isNull())
        return nullptr;
    const QDomNode child = mCurrent.firstChild();
    return result(child.isText() ? child.toText().data() : QString());
}

const char* LPXWrapper::lastAttributeValue()
{
    return mBuffer.constData();
}

const char* LPXWrapper::attribute(const char* name)
{
    return result(mCurrent.toElement().attribute(nameOf(name)));
}

const char* LPXWrapper::attributeName()
{
    return nullptr;
}

bool LPXWrapper::addArray(const char*)
{
    return false;
}

void LPXWrapper::clearElement()
{
}

bool LPXWrapper::leaveArray()
{
    return false;
}

bool LPXWrapper::addChildWithText(const char* name, const char* text)
{
    return addObject(name) && setText(text);
}

bool LPXWrapper::addObject(const char* name)
{
    QDomElement element = mDocument.createElement(nameOf(name));
    if (mCurrent.isNull()) {
        mDocument.appendChild(element);
        mPrevious.clear();
    } else {
        mCurrent.appendChild(element);
        mPrevious = mCurrent;
    }
    mCurrent = element;
    return true;
}

bool LPXWrapper::setAttribute(const char* name, const char* value)
{
    QDomElement element = mCurrent.toElement();
    if (element.isNull())
        return false;
    element.setAttribute(nameOf(name), QString::fromUtf8(value ? value : ""));
    return true;
}

bool LPXWrapper::setText(const char* text)
{
    if (mCurrent.isNull())
        return false;
    mCurrent.appendChild(mDocument.createTextNode(QString::fromUtf8(text ? text : "")));
    return true;
}

bool LPXWrapper::reservedQuery()
{
    return false;
}

QByteArray LPXWrapper::serialize()
{
    if (mCurrent.isNull())
        return mDocument.toByteArray(-1);
    QByteArray out;
    QTextStream stream(&out);
    stream.setCodec("UTF-8");
    stream << mCurrent.firstChildElement();
    stream.flush();
    return out;
}

void LPXWrapper::release()
{
    delete this;
}
