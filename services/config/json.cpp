#include "services/config/json.h"

#include <cstring>
#include <limits>

namespace libjson {

namespace {

constexpr std::size_t kMaxTextLength = std::numeric_limits<int32_t>::max();

// Bytes compare as signed 8-bit values, so everything up to 0x20 and everything from 0x80 up
// separates tokens; the parser never sees a NUL because the text ends at the first one.
bool isWhite(char c)
{
    return static_cast<signed char>(c) <= 0x20;
}

// A recursive-descent reader over [0, length) of a NUL-free text. Every read is checked against
// the length, and nesting is bounded, because the text comes from outside.
class Parser {
public:
    Parser(const char* text, uint32_t length)
        : mText(text)
        , mLength(length)
    {
    }

    int parseDocument(json::MemberList& root)
    {
        skipWhite();
        if (atEnd() || peek() != '{')
            return json::MissingToken;
        return parseObject(root);
    }

private:
    bool atEnd() const { return mPos >= mLength; }
    char peek() const { return mText[mPos]; }

    void skipWhite()
    {
        while (!atEnd() && isWhite(peek()))
            ++mPos;
    }

    // Returns the offset of the closing brace.
    int parseObject(json::MemberList& members)
    {
        if (++mDepth > json::kMaxDepth)
            return json::LimitExceeded;
        ++mPos; // "{"
        for (;;) {
            skipWhite();
            if (atEnd())
                return json::UnexpectedEnd;
            if (peek() == '}')
                return closeObject();
            members.push_back(std::make_unique<json_member>());
            int result = parseMember(*members.back());
            if (result < 0)
                return result;
            skipWhite();
            if (atEnd())
                return json::UnexpectedEnd;
            if (peek() == '}')
                return closeObject();
            if (peek() != ',')
                return json::MissingToken;
            ++mPos;
        }
    }

    int closeObject()
    {
        --mDepth;
        return static_cast<int>(mPos++);
    }

    int parseMember(json_member& member)
    {
        if (peek() != '"')
            return json::KeyNotQuoted;
        member.keyQuoted = true;
        int result = parseString(member.key);
        if (result < 0)
            return result;
        skipWhite();
        if (atEnd())
            return json::UnexpectedEnd;
        if (peek() != ':')
            return json::MissingToken;
        ++mPos;
        return parseValue(member.value);
    }

    int parseValue(json_value& value)
    {
        skipWhite();
        if (atEnd())
            return json::UnexpectedEnd;
        switch (peek()) {
        case '[':
            value.isArray = true;
            return parseArray(value);
        case '{':
            value.isObject = true;
            return parseObject(value.members);
        case '"':
            value.quoted = true;
            return parseString(value.scalar);
        default:
            return parseBareToken(value.scalar);
        }
    }

    int parseArray(json_value& array)
    {
        if (peek() != '[')
            return json::MissingOpening;
        if (++mDepth > json::kMaxDepth)
            return json::LimitExceeded;
        ++mPos;
        for (;;) {
            skipWhite();
            if (atEnd())
                return json::UnexpectedEnd;
            if (peek() == ']') {
                ++mPos;
                --mDepth;
                return 0;
            }
            const uint32_t elementStart = mPos;
            array.elements.push_back(std::make_unique<json_value>());
            int result = parseValue(*array.elements.back());
            if (result < 0)
                return result;
            skipWhite();
            if (!atEnd() && peek() == ',')
                ++mPos;
            else if (mPos == elementStart)
                return json::MissingToken; // a "}" that no element can take would loop for ever
        }
    }

    int parseString(json_span& span)
    {
        if (peek() != '"')
            return json::MissingOpening;
        const uint32_t start = mPos++;
        for (;;) {
            if (atEnd())
                return json::UnexpectedEnd;
            const char c = mText[mPos++];
            if (c == '"') {
                span = {start, mPos};
                return 0;
            }
            if (c != '\\')
                continue;
            if (atEnd())
                return json::UnexpectedEnd;
            if (mText[mPos++] == 'u') {
                if (mLength - mPos < 4)
                    return json::UnexpectedEnd;
                mPos += 4;
            }
        }
    }

    int parseBareToken(json_span& span)
    {
        const uint32_t start = mPos;
        while (!atEnd() && peek() != ',' && peek() != ']' && peek() != '}')
            ++mPos;
        if (atEnd())
            return json::UnexpectedEnd;
        uint32_t end = mPos;
        while (end > start && isWhite(mText[end - 1]))
            --end;
        span = {start, end};
        return 0;
    }

    const char* mText;
    uint32_t mLength;
    uint32_t mPos = 0;
    int mDepth = 0;
};

void appendEscaped(std::string& out, const char* value, std::size_t length)
{
    static const char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case 0x08: out += "\\b"; break;
        case 0x09: out += "\\t"; break;
        case 0x0A: out += "\\n"; break;
        case 0x0C: out += "\\f"; break;
        case 0x0D: out += "\\r"; break;
        default:
            if (c < 0x20) {
                // A raw control byte would make the written text invalid JSON.
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0x0F];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

} // namespace

json::json() = default;
json::~json() = default;

void json::clear()
{
    mRoot.clear();
    mText = nullptr;
    mTextLength = 0;
    mBuffer.clear();
}

int json::parse(const char* text)
{
    clear();
    if (!text)
        return MissingToken;
    const std::size_t length = strnlen(text, kMaxTextLength + 1);
    if (length > kMaxTextLength)
        return LimitExceeded;
    mText = text;
    mTextLength = length;
    Parser parser(text, static_cast<uint32_t>(length));
    return parser.parseDocument(mRoot);
}

std::string json::toString(bool raw) const
{
    std::string out("{");
    for (std::size_t i = 0; i < mRoot.size(); ++i) {
        if (i)
            out += ',';
        mRoot[i]->appendTo(out, mText, raw);
    }
    out += '}';
    return out;
}

std::optional<json_span> json::appendQuoted(const char* value, std::size_t length)
{
    if (mText && mText != mBuffer.data()) {
        // Parsed spans refer to the caller's text; the buffer takes it over so they stay valid.
        mBuffer.assign(mText, mTextLength);
    }
    const std::size_t start = mBuffer.size();
    mBuffer += '"';
    appendEscaped(mBuffer, value, length);
    mBuffer += '"';
    if (mBuffer.size() > kMaxTextLength) {
        mBuffer.resize(start);
        mText = mBuffer.data();
        mTextLength = mBuffer.size();
        return std::nullopt;
    }
    mText = mBuffer.data();
    mTextLength = mBuffer.size();
    return json_span{static_cast<uint32_t>(start), static_cast<uint32_t>(mBuffer.size())};
}

} // namespace libjson
