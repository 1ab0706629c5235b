#pragma once
// One value of the JSON tree. Keys and scalars are spans into a text that the tree does not own,
// so a value is only meaningful together with the text of its document.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace libjson {

struct json_member;

// Offsets into a document's text; a string's span includes its quotes.
struct json_span {
    uint32_t start = 0;
    uint32_t end = 0;
};

struct json_value {
    bool isArray = false;
    bool isObject = false;
    bool quoted = false;
    json_span scalar;
    std::vector<std::unique_ptr<json_value>> elements;
    std::vector<std::unique_ptr<json_member>> members;

    json_value();
    ~json_value();
    json_value(const json_value&) = delete;
    json_value& operator=(const json_value&) = delete;

    bool isScalar() const { return !isArray && !isObject; }

    // The scalar's text; unless `raw`, with its escapes decoded (a string keeps its quotes).
    std::string getString(const char* text, bool raw) const;

    // The value written out: compact JSON when `raw`, every span decoded otherwise.
    std::string toString(const char* text, bool raw) const;
    void appendTo(std::string& out, const char* text, bool raw) const;

    // Back to an empty scalar, freeing any children.
    void clear();
};

// The span of `text` with its escapes decoded (or copied as it stands when `raw`).
std::string decodeSpan(const char* text, json_span span, bool raw);

// A decoded text without the double quotes of a JSON string.
std::string unquoted(std::string text);

} // namespace libjson
