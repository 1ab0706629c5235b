#pragma once
// The node document over the JSON tree: the cursor is a path of member lists plus the selected
// member, attribute and array element of the list on top.

#include "services/config/INodeDocument.h"
#include "services/config/json.h"

#include <string>
#include <vector>

class JsonDocument : public INodeDocument {
public:
    JsonDocument();
    ~JsonDocument() override;
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    // The caller keeps `text` alive and unchanged while the document is used.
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

private:
    using MemberList = libjson::json::MemberList;

    // A list on the path and the selection of the level below it, restored when it is left.
    struct Level {
        MemberList* list;
        int parentMember;
        int parentElement;
    };

    MemberList* topList();
    libjson::json_member* currentMember();
    libjson::json_value* selectedElement();
    MemberList* childList();
    libjson::json_member* selectedAttribute();
    void push(MemberList* list);
    template <typename Matches>
    bool enterFirstMatching(Matches matches);
    bool keyEquals(const libjson::json_member& member, const char* name) const;
    std::unique_ptr<libjson::json_member> newMember(const char* name);
    // Appends `name` with an empty array or object to the child list, enters it, selects it.
    bool openMember(const char* name, bool array);
    std::string valueText(const libjson::json_value& value) const;
    const char* result(std::string text);

    libjson::json mJson;
    std::vector<Level> mPath;
    int mMemberIndex = -1;
    int mAttributeIndex = -1;
    int mElementIndex = -1;
    std::string mResult;
    // Entered where there is no child list, so that every enter is undone by exactly one leave.
    MemberList mNoChildren;
};

// A new, empty JSON document owned by the caller; null when it cannot be allocated.
INodeDocument* createJsonDocument();
