#pragma once
// Whether the faces a font-family list names draw every character of a text, for the toolkit's
// widgets (the language description's lists) and the installer page (its style sheets' lists),
// and whether a rendered text is only missing-glyph boxes.

#include <QFont>
#include <QHash>
#include <QImage>
#include <QRawFont>
#include <QRegularExpression>
#include <QStringList>
#include <QTextDocumentFragment>

namespace VelmarUiTest {

// The family names of a CSS or QSS list, unquoted. Generic names stand for whatever the system
// substitutes and vouch for no script, so they are left out.
inline QStringList NamedFamilies(const QString& list)
{
    QStringList families;
    for (QString family : list.split(QLatin1Char(','))) {
        family = family.trimmed();
        if (family.size() >= 2 && (family.startsWith(QLatin1Char('\'')) || family.startsWith(QLatin1Char('"'))))
            family = family.mid(1, family.size() - 2);
        static const QStringList generic = { QStringLiteral("sans-serif"), QStringLiteral("serif"),
                                             QStringLiteral("monospace"), QStringLiteral("cursive"),
                                             QStringLiteral("fantasy"), QStringLiteral("system-ui") };
        if (!family.isEmpty() && !generic.contains(family, Qt::CaseInsensitive))
            families << family;
    }
    return families;
}

// What a user reads of a table's text: markup dropped, entities decoded.
inline QString ShownText(const QString& text)
{
    return QTextDocumentFragment::fromHtml(text).toPlainText();
}

struct Coverage {
    QStringList absent; // named families that neither the system nor the program provides
    QString uncovered;  // characters, each once, that no named face draws
};

// `faceFiles` gives the faces a page loads itself (family -> font file); every other family is
// looked up as Qt finds it, which is how the widgets find theirs and, through the same
// fontconfig, how the page finds the system's.
inline Coverage CoverageOf(const QString& familyList, const QString& text,
                           const QHash<QString, QByteArray>& faceFiles = {})
{
    Coverage coverage;
    std::vector<QRawFont> faces;
    for (const QString& family : NamedFamilies(familyList)) {
        QRawFont face;
        // A page's own face goes by the name its rule gives it, whatever its file calls itself.
        bool found = false;
        if (faceFiles.contains(family)) {
            face = QRawFont(faceFiles.value(family), 16);
            found = face.isValid();
        } else {
            QFont font(family);
            font.setStyleStrategy(QFont::NoFontMerging);
            face = QRawFont::fromFont(font);
            found = face.isValid() && face.familyName().compare(family, Qt::CaseInsensitive) == 0;
        }
        if (!found) {
            coverage.absent << family;
            continue;
        }
        faces.push_back(face);
    }
    const QVector<uint> characters = text.toUcs4();
    for (uint character : characters) {
        if (QChar::isSpace(character) || QChar::category(character) == QChar::Other_Control)
            continue;
        bool drawn = false;
        for (const QRawFont& face : faces)
            drawn = drawn || face.supportsCharacter(character);
        const QString shown = QString::fromUcs4(&character, 1);
        if (!drawn && !coverage.uncovered.contains(shown))
            coverage.uncovered += shown;
    }
    return coverage;
}

// Whether two equal-sized cells hold the same pixels: a character drawn as the missing-glyph box
// looks exactly like a character that no face has.
inline bool SamePixels(const QImage& a, const QImage& b)
{
    return a.size() == b.size() && a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

// A character that no face draws: unassigned in Unicode.
inline QChar NoGlyph() { return QChar(0x0378); }

} // namespace VelmarUiTest
