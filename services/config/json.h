#pragma once
// A JSON document that copies no text: parsing builds a tree of spans into the caller's text, and
// writing appends every key and value, quoted and escaped, to one buffer that the spans then refer to.

#include "services/config/json_member.h"

#include <cstddef>
#include <optional>

namespace libjson {

class json {
public:
    // What parse() returns on failure; a success is the offset of the root's closing brace.
    enum ParseError {
        MissingToken = -1,   // a required "{", ":" or "}" is missing
        UnexpectedEnd = -2,  // the text ended inside the document
        KeyNotQuoted = -3,   // a key does not begin with a double quote
        MissingOpening = -4, // an array or string does not begin with its opening character
        LimitExceeded = -5,  // nested deeper than kMaxDepth, or a text of 2 GiB or more
    };

    // Deep enough for every document the services send, shallow enough that the recursive parser,
    // writer and destructor stay far from the end of any thread's stack.
    static constexpr int kMaxDepth = 512;

    using MemberList = std::vector<std::unique_ptr<json_member>>;

    json();
    ~json();
    json(const json&) = delete;
    json& operator=(const json&) = delete;

    // Parses the NUL-terminated root object of `text`, which must stay alive and unchanged while
    // the tree is used. The tree of any earlier parse or write is dropped first, so that every span
    // of the document refers to one text.
    int parse(const char* text);

    // The text that the spans refer to.
    const char* text() const { return mText; }

    MemberList& root() { return mRoot; }
    const MemberList& root() const { return mRoot; }

    // The root object written out (compact JSON when `raw`).
    std::string toString(bool raw) const;

    // Appends `value` as a quoted, escaped JSON string to the buffer and returns its span; nothing
    // when the buffer would outgrow what a span can address.
    std::optional<json_span> appendQuoted(const char* value, std::size_t length);
    std::optional<json_span> appendQuoted(const std::string& value)
    {
        return appendQuoted(value.data(), value.size());
    }

    // Empty root, no text, empty buffer.
    void clear();

private:
    MemberList mRoot;
    const char* mText = nullptr;
    std::size_t mTextLength = 0;
    std::string mBuffer;
};

} // namespace libjson
