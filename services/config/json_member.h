#pragma once
// One member of a JSON object: a quoted key and its value.

#include "services/config/json_value.h"

namespace libjson {

struct json_member {
    bool keyQuoted = false;
    json_span key;
    json_value value;

    // The key as written, quotes included; decoded unless `raw`.
    std::string getString(const char* text, bool raw) const;
    std::string toString(const char* text, bool raw) const;
    void appendTo(std::string& out, const char* text, bool raw) const;
};

} // namespace libjson
