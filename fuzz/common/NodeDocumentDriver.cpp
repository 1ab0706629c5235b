#include "common/NodeDocumentDriver.h"

#include "common/FuzzSupport.h"
#include "services/config/INodeDocument.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace VelmarFuzz {

namespace {

// Enough for any document a seed grows into within the time a run allows per input.
constexpr int kWalkSteps = 20000;
constexpr int kWalkDepth = 600;
// Whole walks per script, and operations per script, so that one input stays fast.
constexpr int kScriptWalks = 4;
constexpr std::size_t kScriptOperations = 2048;

class Walker {
public:
    explicit Walker(INodeDocument& doc) : mDoc(doc) {}

    void walkNode(int depth)
    {
        if (!step() || depth > kWalkDepth)
            return;
        mDeepest = std::max(mDeepest, depth);
        readHere();
        if (mDoc.firstElement()) {
            do {
                touch(mDoc.nodeText());
                enterChildren(depth);
            } while (step() && mDoc.nextElement());
        }
        enterChildren(depth);
    }

    int deepest() const { return mDeepest; }

private:
    bool step() { return ++mSteps <= kWalkSteps; }

    // Every enter is followed by one leave, found or not, as the record readers do it.
    void enterChildren(int depth)
    {
        if (mDoc.enterFirstChild()) {
            do {
                walkNode(depth + 1);
            } while (step() && mDoc.nextSibling());
        }
        mDoc.leave();
    }

    void readHere()
    {
        touch(mDoc.nodeName());
        touch(mDoc.nodeText());
        // Names first, lookups after: a lookup by name moves the attribute cursor to the first
        // attribute of that name.
        std::vector<std::string> names;
        for (bool found = mDoc.firstAttribute(); found && step(); found = mDoc.nextAttribute()) {
            // Copied first: the next call that returns a text may reuse the name's buffer.
            const char* name = mDoc.attributeName();
            names.emplace_back(name ? name : "");
            touch(mDoc.lastAttributeValue());
        }
        for (const std::string& name : names) {
            touch(mDoc.attribute(name.c_str()));
            if (mDoc.hasAttribute(name.c_str()))
                touch(mDoc.lastAttributeValue());
        }
    }

    INodeDocument& mDoc;
    int mSteps = 0;
    int mDeepest = 0;
};

// The names and texts a script uses: some that the seeds hold, some that need escaping, and the
// last name the document returned.
const char* const kNames[] = {"a", "b", "c", "o", "s", "k", "id", "url", "URL"};
constexpr std::size_t kNameCount = sizeof kNames / sizeof kNames[0];
const char* const kTexts[] = {"x", "", "\"q\\\n\x01\x7f", "caf\xc3\xa9", "\xff\xfe", "<&>"};
constexpr std::size_t kTextCount = sizeof kTexts / sizeof kTexts[0];

enum Operation {
    EnterArray, EnterChild, EnterFirstChild, NextSiblingNamed, NextSibling, Leave,
    FirstAttribute, NextAttribute, HasAttribute, RemoveChildren, FirstElement, NextElement,
    NodeName, NodeText, LastAttributeValue, Attribute, AttributeName, AddArray, ClearElement,
    LeaveArray, AddChildWithText, AddObject, SetAttribute, SetText, Reset, Serialize, Walk,
    OperationCount
};

class ScriptRunner {
public:
    explicit ScriptRunner(INodeDocument& doc) : mDoc(doc) {}

    void run(uint8_t byte)
    {
        const unsigned argument = byte / OperationCount;
        const char* name = argument < kNameCount ? kNames[argument] : mLastName.c_str();
        const char* text = kTexts[argument % kTextCount];
        switch (static_cast<Operation>(byte % OperationCount)) {
        case EnterArray: mDoc.enterArray(name); break;
        case EnterChild: mDoc.enterChild(name); break;
        case EnterFirstChild: mDoc.enterFirstChild(); break;
        case NextSiblingNamed: mDoc.nextSiblingNamed(name); break;
        case NextSibling: mDoc.nextSibling(); break;
        case Leave: mDoc.leave(); break;
        case FirstAttribute: mDoc.firstAttribute(); break;
        case NextAttribute: mDoc.nextAttribute(); break;
        case HasAttribute: mDoc.hasAttribute(name); break;
        case RemoveChildren: mDoc.removeChildren(); break;
        case FirstElement: mDoc.firstElement(); break;
        case NextElement: mDoc.nextElement(); break;
        case NodeName: remember(mDoc.nodeName()); break;
        case NodeText: touch(mDoc.nodeText()); break;
        case LastAttributeValue: touch(mDoc.lastAttributeValue()); break;
        case Attribute: touch(mDoc.attribute(name)); break;
        case AttributeName: remember(mDoc.attributeName()); break;
        case AddArray: mDoc.addArray(name); break;
        case ClearElement: mDoc.clearElement(); break;
        case LeaveArray: mDoc.leaveArray(); break;
        case AddChildWithText: mDoc.addChildWithText(name, text); break;
        case AddObject: mDoc.addObject(name); break;
        case SetAttribute: mDoc.setAttribute(name, text); break;
        case SetText: mDoc.setText(text); break;
        case Reset: mDoc.reset(); break;
        case Serialize: mDoc.serialize(); break;
        case Walk:
            if (++mWalks <= kScriptWalks)
                walkWholeDocument(mDoc);
            break;
        case OperationCount: break;
        }
    }

private:
    void remember(const char* name)
    {
        touch(name);
        if (name)
            mLastName = name;
    }

    INodeDocument& mDoc;
    std::string mLastName;
    int mWalks = 0;
};

} // namespace

int walkWholeDocument(INodeDocument& doc)
{
    Walker walker(doc);
    walker.walkNode(0);
    return walker.deepest();
}

void runScript(INodeDocument& doc, const uint8_t* script, std::size_t size)
{
    ScriptRunner runner(doc);
    for (std::size_t i = 0; i < size && i < kScriptOperations; ++i)
        runner.run(script[i]);
    doc.serialize();
}

DocumentInput scriptOf(const uint8_t* data, std::size_t size)
{
    const void* nul = size ? std::memchr(data, 0, size) : nullptr;
    if (!nul)
        return {};
    const std::size_t at = static_cast<const uint8_t*>(nul) - data + 1;
    return {data + at, size - at};
}

} // namespace VelmarFuzz
