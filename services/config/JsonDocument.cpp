#include "services/config/JsonDocument.h"

#include <cstring>
#include <new>

using libjson::json_member;
using libjson::json_value;

JsonDocument::JsonDocument() = default;
JsonDocument::~JsonDocument() = default;

INodeDocument* createJsonDocument()
{
    return new (std::nothrow) JsonDocument();
}

// --- cursor helpers ---------------------------------------------------------------------------

JsonDocument::MemberList* JsonDocument::topList()
{
    return mPath.empty() ? nullptr : mPath.back().list;
}

json_member* JsonDocument::currentMember()
{
    MemberList* list = topList();
    if (!list || mMemberIndex < 0 || mMemberIndex >= static_cast<int>(list->size()))
        return nullptr;
    return (*list)[mMemberIndex].get();
}

json_value* JsonDocument::selectedElement()
{
    json_member* member = currentMember();
    if (!member || !member->value.isArray || mElementIndex < 0
        || mElementIndex >= static_cast<int>(member->value.elements.size()))
        return nullptr;
    return member->value.elements[mElementIndex].get();
}

JsonDocument::MemberList* JsonDocument::childList()
{
    if (mPath.empty())
        return &mJson.root();
    json_member* member = currentMember();
    if (!member)
        return nullptr;
    if (member->value.isObject)
        return &member->value.members;
    json_value* element = selectedElement();
    if (!element)
        return nullptr;
    if (!element->isObject) {
        // Former children of an array element stay owned (and hidden) rather than being freed
        // under a reader's feet.
        element->isArray = false;
        element->isObject = true;
    }
    return &element->members;
}

json_member* JsonDocument::selectedAttribute()
{
    MemberList* list = childList();
    if (!list || mAttributeIndex < 0 || mAttributeIndex >= static_cast<int>(list->size()))
        return nullptr;
    json_member* member = (*list)[mAttributeIndex].get();
    return member->value.isScalar() ? member : nullptr;
}

void JsonDocument::push(MemberList* list)
{
    mPath.push_back({list, mMemberIndex, mElementIndex});
}

bool JsonDocument::keyEquals(const json_member& member, const char* name) const
{
    if (!name)
        return false;
    const std::string key = member.getString(mJson.text(), false);
    const std::size_t length = std::strlen(name);
    return key.size() == length + 2 && key.front() == '"' && key.back() == '"'
        && key.compare(1, length, name) == 0;
}

std::unique_ptr<json_member> JsonDocument::newMember(const char* name)
{
    if (!name)
        return nullptr;
    const auto key = mJson.appendQuoted(name, std::strlen(name));
    if (!key)
        return nullptr;
    auto member = std::make_unique<json_member>();
    member->keyQuoted = true;
    member->key = *key;
    return member;
}

std::string JsonDocument::valueText(const json_value& value) const
{
    return value.isScalar() ? value.getString(mJson.text(), false)
                            : value.toString(mJson.text(), false);
}

const char* JsonDocument::result(std::string text)
{
    mResult = libjson::unquoted(std::move(text));
    return mResult.c_str();
}

// --- reading ----------------------------------------------------------------------------------

bool JsonDocument::parse(const char* text)
{
    mPath.clear();
    mMemberIndex = mAttributeIndex = mElementIndex = -1;
    return mJson.parse(text) >= 0;
}

bool JsonDocument::parseUtf8(const char* text)
{
    return parse(text);
}

bool JsonDocument::reset()
{
    mPath.clear();
    mMemberIndex = -1;
    mElementIndex = -1;
    return true;
}

bool JsonDocument::enterArray(const char* name)
{
    MemberList* list = childList();
    if (!list)
        return true;
    push(list);
    for (std::size_t i = 0; i < list->size(); ++i) {
        mMemberIndex = static_cast<int>(i);
        if ((*list)[i]->value.isArray && keyEquals(*(*list)[i], name)) {
            mAttributeIndex = -1;
            mElementIndex = -1;
            return true;
        }
    }
    // Deselect first: leaving from an array member would only step out of its element.
    mMemberIndex = -1;
    leave();
    return true;
}

// Enters the child list (or, where there is none, an empty level) and selects its first member
// that `matches`.
template <typename Matches>
bool JsonDocument::enterFirstMatching(Matches matches)
{
    MemberList* list = childList();
    push(list ? list : &mNoChildren);
    mElementIndex = -1;
    mMemberIndex = -1;
    for (std::size_t i = 0; list && i < list->size(); ++i) {
        if (matches(*(*list)[i])) {
            mMemberIndex = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

bool JsonDocument::enterChild(const char* name)
{
    return enterFirstMatching([this, name](const json_member& m) { return keyEquals(m, name); });
}

bool JsonDocument::enterFirstChild()
{
    return enterFirstMatching([](const json_member& m) { return !m.value.isScalar(); });
}

bool JsonDocument::nextSiblingNamed(const char* name)
{
    mElementIndex = -1;
    MemberList* list = topList();
    for (int i = mMemberIndex + 1; list && i < static_cast<int>(list->size()); ++i) {
        const json_member& member = *(*list)[i];
        if (member.value.isObject && keyEquals(member, name)) {
            mMemberIndex = i;
            return true;
        }
    }
    mMemberIndex = -1;
    return false;
}

bool JsonDocument::nextSibling()
{
    mElementIndex = -1;
    MemberList* list = topList();
    if (!list)
        return false;
    for (int i = mMemberIndex + 1; i < static_cast<int>(list->size()); ++i) {
        if ((*list)[i]->value.isObject) {
            mMemberIndex = i;
            return true;
        }
    }
    mMemberIndex = -1;
    return false;
}

bool JsonDocument::leave()
{
    // 1. Nothing entered.
    if (mPath.empty())
        return false;
    // 2. Leaving an array element returns to the array member. This comes before the root test:
    //    an array written at the root level must stay open for its next element.
    if (selectedElement()) {
        mElementIndex = -1;
        return false;
    }
    // 3. Back at the root.
    if (mPath.size() == 1)
        return reset();
    // 4. Back to the member (or array element) that owns the list.
    const Level level = mPath.back();
    mPath.pop_back();
    mMemberIndex = level.parentMember;
    mElementIndex = level.parentElement;
    return true;
}

bool JsonDocument::firstAttribute()
{
    mAttributeIndex = -1;
    return nextAttribute();
}

bool JsonDocument::nextAttribute()
{
    MemberList* list = childList();
    for (int i = mAttributeIndex + 1; list && i < static_cast<int>(list->size()); ++i) {
        if ((*list)[i]->value.isScalar()) {
            mAttributeIndex = i;
            return true;
        }
    }
    mAttributeIndex = -1;
    return false;
}

bool JsonDocument::hasAttribute(const char* name)
{
    MemberList* list = childList();
    for (std::size_t i = 0; list && i < list->size(); ++i) {
        const json_member& member = *(*list)[i];
        if (member.value.isScalar() && keyEquals(member, name)) {
            mAttributeIndex = static_cast<int>(i);
            return true;
        }
    }
    mAttributeIndex = -1;
    return false;
}

bool JsonDocument::removeChildren()
{
    MemberList* list = topList();
    if (!list)
        return false;
    list->clear();
    mMemberIndex = mAttributeIndex = mElementIndex = -1;
    return true;
}

bool JsonDocument::firstElement()
{
    json_member* member = currentMember();
    if (member && member->value.isArray && !member->value.elements.empty()) {
        mElementIndex = 0;
        return true;
    }
    mElementIndex = -1;
    return false;
}

bool JsonDocument::nextElement()
{
    json_member* member = currentMember();
    if (member && member->value.isArray
        && mElementIndex + 1 < static_cast<int>(member->value.elements.size())) {
        ++mElementIndex;
        return true;
    }
    mElementIndex = -1;
    return false;
}

const char* JsonDocument::nodeName()
{
    json_member* member = currentMember();
    return result(member ? member->getString(mJson.text(), false) : std::string());
}

const char* JsonDocument::nodeText()
{
    json_member* member = currentMember();
    if (!member)
        return result({});
    if (member->value.isArray) {
        json_value* element = selectedElement();
        return result(element ? valueText(*element) : std::string());
    }
    return result(valueText(member->value));
}

const char* JsonDocument::lastAttributeValue()
{
    json_member* member = selectedAttribute();
    return result(member ? valueText(member->value) : std::string());
}

const char* JsonDocument::attribute(const char* name)
{
    return hasAttribute(name) ? lastAttributeValue() : result({});
}

const char* JsonDocument::attributeName()
{
    json_member* member = selectedAttribute();
    return result(member ? member->getString(mJson.text(), false) : std::string());
}

// --- writing ----------------------------------------------------------------------------------

bool JsonDocument::openMember(const char* name, bool array)
{
    MemberList* list = childList();
    if (!list)
        return false;
    auto member = newMember(name);
    if (!member)
        return false;
    (array ? member->value.isArray : member->value.isObject) = true;
    push(list);
    list->push_back(std::move(member));
    mMemberIndex = static_cast<int>(list->size()) - 1;
    mElementIndex = -1;
    return true;
}

bool JsonDocument::addArray(const char* name)
{
    if (!openMember(name, true))
        return false;
    mAttributeIndex = -1;
    return true;
}

void JsonDocument::clearElement()
{
    mElementIndex = -1;
}

bool JsonDocument::leaveArray()
{
    json_member* member = currentMember();
    if (!member || !member->value.isArray)
        return false;
    mMemberIndex = -1;
    return true;
}

bool JsonDocument::addChildWithText(const char* name, const char* text)
{
    return addObject(name) && setText(text);
}

bool JsonDocument::addObject(const char* name)
{
    if (json_member* member = currentMember(); member && member->value.isArray) {
        auto element = std::make_unique<json_value>();
        element->isObject = true;
        member->value.elements.push_back(std::move(element));
        mElementIndex = static_cast<int>(member->value.elements.size()) - 1;
        return true;
    }
    return openMember(name, false);
}

bool JsonDocument::setAttribute(const char* name, const char* value)
{
    MemberList* list = childList();
    if (!list || !value)
        return false;
    auto member = newMember(name);
    if (!member)
        return false;
    const auto span = mJson.appendQuoted(value, std::strlen(value));
    if (!span)
        return false;
    member->value.quoted = true;
    member->value.scalar = *span;
    list->push_back(std::move(member));
    mAttributeIndex = static_cast<int>(list->size()) - 1;
    return true;
}

bool JsonDocument::setText(const char* text)
{
    json_member* member = currentMember();
    if (!member || !text)
        return false;
    json_value* target = member->value.isArray ? selectedElement() : &member->value;
    if (!target)
        return false;
    const auto span = mJson.appendQuoted(text, std::strlen(text));
    if (!span)
        return false;
    target->clear();
    target->quoted = true;
    target->scalar = *span;
    return true;
}

bool JsonDocument::reservedQuery()
{
    return false;
}

QByteArray JsonDocument::serialize()
{
    return QByteArray::fromStdString(mJson.toString(true));
}

void JsonDocument::release()
{
    delete this;
}
