#include "support/io/Path.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Yarro::IO;

namespace {

struct PathRow {
    const char* path;
    const char* fileName;
    const char* extension; // "" for none
    bool relative;
    const char* rest;
};

// The path scanners' reference table, plus the drive-without-separator case.
const PathRow kPathRows[] = {
    {"C:\\dir\\name.ext", "name.ext", ".ext", false, "dir\\name.ext"},
    {"dir/name", "name", "", true, "name"},
    {"\\\\server\\share\\f.txt", "f.txt", ".txt", false, "share\\f.txt"},
    {"\\\\server", "", "", false, ""},
    {"name.tar.gz", "name.tar.gz", ".gz", true, ""},
    {"dir\\", "", "", true, ""},
    {"C:name", "name", "", false, "name"},
    {"\\\\srv.x", "", "", false, ""},
    {"/abs/file.c", "file.c", ".c", false, "abs/file.c"},
    {"a.b/c", "c", "", true, "c"},
    {"", "", "", true, ""},
};

template <class Char>
std::basic_string<Char> widen(const char* text)
{
    return std::basic_string<Char>(text, text + std::char_traits<char>::length(text));
}

template <class Char>
std::basic_string<Char> from(const Char* position, const Char* end)
{
    return std::basic_string<Char>(position, end);
}

// The scanners on an exactly sized heap copy without terminator, so that any read at or beyond
// the explicit end is caught by the address sanitizer.
template <class Char>
void checkRows()
{
    for (const PathRow& row : kPathRows) {
        const std::basic_string<Char> text = widen<Char>(row.path);
        const std::size_t n = text.size();
        std::unique_ptr<Char[]> exact(new Char[n ? n : 1]);
        std::copy(text.begin(), text.end(), exact.get());
        const Char* begin = exact.get();
        const Char* end = begin + n;
        SCOPED_TRACE(row.path);
        EXPECT_EQ(from(Path::GetFileName(begin, end), end), widen<Char>(row.fileName));
        EXPECT_EQ(from(Path::GetFileExtension(begin, end), end), widen<Char>(row.extension));
        EXPECT_EQ(Path::IsRelative(begin, end), row.relative);
        EXPECT_EQ(from(Path::SkipFirstComponent(begin, end), end), widen<Char>(row.rest));
        EXPECT_EQ(Path::FindComponentFwd(begin, end), Path::SkipFirstComponent(begin, end));
        // The terminated forms agree.
        const Char* z = text.c_str();
        EXPECT_EQ(Path::GetFileName(z) - z, Path::GetFileName(begin, end) - begin);
        EXPECT_EQ(Path::GetFileExtension(z) - z, Path::GetFileExtension(begin, end) - begin);
        EXPECT_EQ(Path::SkipFirstComponent(z) - z, Path::SkipFirstComponent(begin, end) - begin);
    }
}

} // namespace

TEST(PathScanners, TableInBothWidths)
{
    checkRows<char>();
    checkRows<char16_t>();
}

TEST(PathScanners, ExplicitEndCutsThePath)
{
    // Only "dir\na" is the path: the rest must neither be read nor reported.
    const char16_t text[] = u"dir\\na.me\\more";
    const char16_t* end = text + 6;
    EXPECT_EQ(Path::GetFileName(text, end), text + 4);
    EXPECT_EQ(Path::GetFileExtension(text, end), end);
    EXPECT_EQ(Path::SkipFirstComponent(text, text + 3), text + 3);
    EXPECT_TRUE(Path::IsRelative(u"C:\\x", static_cast<const char16_t*>(u"C:\\x") + 1));
}

TEST(PathText, JoinSeparatorsAndTrailingSeparator)
{
    struct Row {
        const char16_t* path;
        const char16_t* component;
        const char16_t* joined;
    };
    const Row rows[] = {
        {u"C:\\dir", u"file", u"C:\\dir\\file"},
        {u"C:\\dir", u"D:\\x", u"D:\\x"},
        {u"", u"a", u"a"},
        {u"C:\\dir\\", u"file", u"C:\\dir\\file"},
        {u"base/", u"", u"base/"},
        {u"/root/a", u"/etc", u"/etc"},
    };
    for (const Row& row : rows) {
        Path::PathString path(row.path);
        Path::Join(path, row.component);
        EXPECT_EQ(std::u16string(path.c_str()), std::u16string(row.joined));
    }

    Path::PathString mixed(u"a/b\\c");
    Path::ReplaceSeparators(mixed, u'|');
    EXPECT_EQ(std::u16string(mixed.c_str()), u"a|b|c");

    Path::PathString empty;
    Path::EnsureTrailingSeparator(empty);
    EXPECT_EQ(std::u16string(empty.c_str()), u"\\");

    char16_t buffer[5] = u"abc";
    EXPECT_FALSE(Path::EnsureTrailingSeparator(buffer, 4)); // "abc\" and terminator need 5
    EXPECT_TRUE(Path::EnsureTrailingSeparator(buffer, 5));
    EXPECT_EQ(std::u16string(buffer), u"abc\\");
    EXPECT_FALSE(Path::EnsureTrailingSeparator(buffer, 5)); // already ends in one

    EXPECT_TRUE(Path::IsSeparator(u':'));
    EXPECT_FALSE(Path::IsSeparator(u'.'));
}
