#include "services/downloader/StringHelpers.h"

#include "oslayer/AtomicFile.h"
#include "services/log/Logger.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace Velmar {
namespace Downloader {
namespace StringHelpers {

namespace {

const QString kEscaped = QStringLiteral(" <>#%{}|\\^~[]';/?:@=&$+");
const QString kReserved = QStringLiteral("<>:\"/\\|?*\u00A9\u2122\u00AE");

// Tag names of the two element patterns: elements with content and a closing tag, and empty
// elements.
const char* const kContentTags[] = {
    "a", "abbr", "acronym", "address", "applet", "article", "aside", "audio", "b", "bdi", "bdo",
    "big", "blockquote", "body", "button", "canvas", "caption", "center", "cite", "code",
    "colgroup", "command", "datalist", "dd", "del", "details", "dfn", "dialog", "dir", "div", "dl",
    "dt", "em", "embed", "fieldset", "figcaption", "figure", "font", "footer", "form", "frameset",
    "head", "header", "hgroup", "h1", "h2", "h3", "h4", "h5", "h6", "html", "i", "iframe", "ins",
    "kbd", "keygen", "label", "legend", "li", "map", "mark", "menu", "meter", "nav", "noframes",
    "noscript", "object", "ol", "optgroup", "output", "p", "pre", "progress", "q", "rp", "rt",
    "ruby", "s", "samp", "script", "section", "select", "small", "span", "strike", "strong",
    "style", "sub", "summary", "sup", "table", "tbody", "td", "textarea", "tfoot", "th", "thead",
    "time", "title", "tr", "track", "tt", "u", "ul", "var", "video"};
const char* const kEmptyTags[] = {"br", "basefont", "hr", "input", "source", "frame", "param",
                                  "area", "meta", "col", "link", "option", "base", "img", "wbr"};

bool isWordChar(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

constexpr std::size_t kContentTagCount = sizeof kContentTags / sizeof kContentTags[0];
constexpr std::size_t kLongestTag = 10;

// Tag name → index: content tags first, then the empty ones.
const std::unordered_map<std::string, int>& tagIndex()
{
    static const std::unordered_map<std::string, int> index = [] {
        std::unordered_map<std::string, int> map;
        int i = 0;
        for (const char* tag : kContentTags)
            map.emplace(tag, i++);
        for (const char* tag : kEmptyTags)
            map.emplace(tag, i++);
        return map;
    }();
    return index;
}

// The letter a tag name would have for `c` when names are compared without case: ASCII letters
// and digits, and the Kelvin sign and long s, which fold to "k" and "s"; 0 for anything else.
char tagLetter(QChar c)
{
    const ushort u = c.unicode();
    if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))
        return static_cast<char>(u);
    if (u >= 'A' && u <= 'Z')
        return static_cast<char>(u + 0x20);
    if (u == 0x212A)
        return 'k';
    if (u == 0x017F)
        return 's';
    return 0;
}

// Calls `found(tag index, end)` for every tag name that starts at `from` and is followed by a word
// boundary (an opening "<tag") or by ">" (a closing "</tag>").
template <typename Found>
void tagsAt(const QString& text, int from, bool closing, Found found)
{
    const auto& index = tagIndex();
    std::string word;
    for (int end = from; end < text.size() && word.size() < kLongestTag; ++end) {
        const char letter = tagLetter(text.at(end));
        if (!letter)
            return;
        word += letter;
        const auto it = index.find(word);
        if (it == index.end())
            continue;
        const bool atEnd = end + 1 >= text.size();
        if (closing ? (!atEnd && text.at(end + 1) == QLatin1Char('>')) : (atEnd || !isWordChar(text.at(end + 1))))
            found(it->second, end + 1);
    }
}

bool writeUtf16Le(QByteArray& out, const QString& text)
{
    out.reserve(out.size() + text.size() * 2);
    for (const QChar c : text) {
        out.append(static_cast<char>(c.unicode() & 0xFF));
        out.append(static_cast<char>(c.unicode() >> 8));
    }
    return true;
}

} // namespace

bool EscapeURL(QString& text)
{
    const auto reserved = [](QChar c) { return c.unicode() < 0x80 && kEscaped.contains(c); };
    if (std::none_of(text.cbegin(), text.cend(), reserved))
        return true;
    static const char kHex[] = "0123456789abcdef";
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : qAsConst(text)) {
        if (reserved(c)) {
            out += QLatin1Char('%');
            out += QLatin1Char(kHex[c.unicode() >> 4]);
            out += QLatin1Char(kHex[c.unicode() & 0xF]);
        } else {
            out += c;
        }
    }
    text = out;
    return true;
}

bool LoadQStringFromFile(QFile& file, QString& text)
{
    const qint64 size = file.size();
    if (size < 0 || file.isSequential())
        return false;
    const QByteArray bytes = file.read(size);
    file.close();
    if (bytes.size() >= 2 && detectUnicode(bytes.constData(), bytes.size())) {
        const bool littleEndian = static_cast<uchar>(bytes.at(0)) == 0xFF;
        const int units = (bytes.size() - 2) / 2;
        QString decoded(units, Qt::Uninitialized);
        const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + 2;
        for (int i = 0; i < units; ++i, p += 2)
            decoded[i] = QChar(littleEndian ? ushort(p[0] | (p[1] << 8)) : ushort((p[0] << 8) | p[1]));
        text = decoded;
    } else {
        text = QString::fromUtf8(bytes.constData(), bytes.size());
    }
    return true;
}

bool LoadQStringFromFile(const QString& path, QString& text)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        LOG_DEBUG << "LoadQStringFromFile " + path + " failed\n";
        return false;
    }
    return LoadQStringFromFile(file, text);
}

bool SaveQStringToFile(const QString& path, const QString& text)
{
    const QString folder = QFileInfo(path).absolutePath();
    QByteArray bytes("\xFF\xFE", 2);
    writeUtf16Le(bytes, text);
    const bool written = QDir().mkpath(folder)
        && oslayer::WriteFileAtomically(path.toStdString(), bytes.toStdString()) == oslayer::ERROR_SUCCESS;
    if (!written)
        LOG_DEBUG << "SaveQStringToFile " + path + " failed\n";
    return written;
}

QString SizeString(qint64 bytes)
{
    if (bytes <= 0)
        return QString();
    if (bytes < 1024)
        return QStringLiteral("%1 Bytes").arg(bytes);
    if (bytes < 1048576)
        return QStringLiteral("%1 KB").arg(bytes / 1024.0, 0, 'f', 2);
    if (bytes < 1073741824)
        return QStringLiteral("%1 MB").arg(bytes / 1048576.0, 0, 'f', 2);
    return QStringLiteral("%1 GB").arg(bytes / 1073741824.0, 0, 'f', 2);
}

void StripReservedCharactersFromFilename(QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name)
        if (!kReserved.contains(c))
            out += c;
    name = out;
}

bool UnicodeUnescapeQString(QString& text)
{
    const auto isDigit = [](QChar c) {
        const ushort u = c.unicode();
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f');
    };
    QString out;
    out.reserve(text.size());
    int position = 0;
    while (true) {
        const int escape = text.indexOf(QLatin1String("%u"), position);
        if (escape < 0)
            break;
        out += text.midRef(position, escape - position);
        bool valid = escape + 6 <= text.size();
        for (int i = escape + 2; valid && i < escape + 6; ++i)
            valid = isDigit(text.at(i));
        if (valid) {
            out += QChar(static_cast<ushort>(text.midRef(escape + 2, 4).toUShort(nullptr, 16)));
            position = escape + 6;
        } else {
            out += QLatin1String("%u");
            position = escape + 2;
        }
    }
    out += text.midRef(position);
    text = out;
    return true;
}

// The two patterns, "<(tags)\b.*>.*</\1>" and "<(empty tags)\b.*>", case-insensitive, with "."
// matching line breaks, answered in one pass: a regular expression with greedy repetitions and a
// back-reference takes quadratic time on long text full of "<" and a tag name.
bool containsHtmlTag(const QString& text)
{
    const std::size_t tagCount = tagIndex().size();
    std::vector<int> firstOpenEnd(tagCount, -1); // end of the tag's first "<tag"
    std::vector<int> lastCloseStart(tagCount, -1); // start of its last "</tag>"
    std::vector<int> closers; // every ">" in order
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('>')) {
            closers.push_back(i);
            continue;
        }
        if (c != QLatin1Char('<') || i + 1 >= text.size())
            continue;
        if (text.at(i + 1) == QLatin1Char('/')) {
            tagsAt(text, i + 2, true, [&](int tag, int) {
                if (static_cast<std::size_t>(tag) < kContentTagCount)
                    lastCloseStart[static_cast<std::size_t>(tag)] = i;
            });
            continue;
        }
        tagsAt(text, i + 1, false, [&](int tag, int end) {
            if (firstOpenEnd[static_cast<std::size_t>(tag)] < 0)
                firstOpenEnd[static_cast<std::size_t>(tag)] = end;
        });
    }

    for (std::size_t tag = 0; tag < tagCount; ++tag) {
        if (firstOpenEnd[tag] < 0)
            continue;
        const auto closer = std::lower_bound(closers.begin(), closers.end(), firstOpenEnd[tag]);
        if (closer == closers.end())
            continue;
        if (tag >= kContentTagCount || lastCloseStart[tag] > *closer)
            return true;
    }
    return false;
}

bool detectUnicode(const char* bytes, qint64 length)
{
    if (!bytes || length < 2)
        return false;
    const auto b0 = static_cast<uchar>(bytes[0]);
    const auto b1 = static_cast<uchar>(bytes[1]);
    return (b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF);
}

QString stripChars(const QString& text)
{
    // The local 8-bit code page of this platform is UTF-8.
    QByteArray bytes = text.toUtf8();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    QString out;
    out.reserve(bytes.size());
    for (const char b : bytes) {
        const auto u = static_cast<uchar>(b);
        if (u < 0x20 || u > 0x7E || u == '?')
            continue;
        if (u == ' ' && out.endsWith(QLatin1Char(' ')))
            continue;
        out += QLatin1Char(b);
    }
    return out;
}

QString stripMultiByte(const QString& text)
{
    return stripChars(QString::fromUtf8(text.toLatin1()));
}

} // namespace StringHelpers
} // namespace Downloader
} // namespace Velmar
