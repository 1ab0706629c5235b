#pragma once
// The two patterns that define which texts hold an HTML element, as regular expressions: the
// reference the one-pass HTML test is checked against (by the tests and the fuzzer).

#include <QRegularExpression>
#include <QString>

namespace DownloaderTest {

inline bool htmlTagByPatterns(const QString& text)
{
    static const QRegularExpression withContent(
        QStringLiteral("<(a|abbr|acronym|address|applet|article|aside|audio|b|bdi|bdo|big|blockquote|body|button|"
                       "canvas|caption|center|cite|code|colgroup|command|datalist|dd|del|details|dfn|dialog|dir|"
                       "div|dl|dt|em|embed|fieldset|figcaption|figure|font|footer|form|frameset|head|header|"
                       "hgroup|h1|h2|h3|h4|h5|h6|html|i|iframe|ins|kbd|keygen|label|legend|li|map|mark|menu|"
                       "meter|nav|noframes|noscript|object|ol|optgroup|output|p|pre|progress|q|rp|rt|ruby|s|samp|"
                       "script|section|select|small|span|strike|strong|style|sub|summary|sup|table|tbody|td|"
                       "textarea|tfoot|th|thead|time|title|tr|track|tt|u|ul|var|video)\\b.*>.*</\\1>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression empty(
        QStringLiteral("<(br|basefont|hr|input|source|frame|param|area|meta|col|link|option|base|img|wbr)\\b.*>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    return withContent.match(text).hasMatch() || empty.match(text).hasMatch();
}

} // namespace DownloaderTest
