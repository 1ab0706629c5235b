#include "PatchTestSupport.h"

#include "tests/helpers/ZipMaker.h"

#include <QFile>

#include <gtest/gtest.h>

#include <ostream>

namespace PatchTest {

QByteArray runMaker(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv {"python3", qEnvironmentVariable("VELMAR_SOURCE_DIR").toStdString() +
                                                  "/tests/helpers/PatchFileMaker.py"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    QByteArray out;
    const int status = VelmarTest::runProgram(argv, &out);
    EXPECT_EQ(status, 0) << "PatchFileMaker.py " << arguments[0];
    return status == 0 ? out : QByteArray();
}

void writeFile(const std::string& path, const QByteArray& bytes)
{
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path;
    ASSERT_EQ(file.write(bytes), bytes.size()) << path;
}

QByteArray seededBytes(int size, std::uint32_t seed)
{
    QByteArray bytes(size, '\0');
    std::uint32_t state = seed;
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

void putU32(QByteArray& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.append(char(value >> (8 * i)));
}

void putU64(QByteArray& out, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out.append(char(value >> (8 * i)));
}

void putString(QByteArray& out, const QByteArray& text)
{
    putU32(out, std::uint32_t(text.size()));
    out.append(text);
}

std::vector<SpanRow> spansOf(const Yarro::Patch::BuiltFileInfo& info)
{
    std::vector<SpanRow> rows;
    for (const auto& entry : info.mSpans)
        rows.push_back({entry.second.mKind, entry.second.mSourceStart, entry.second.mDestinationStart,
                        entry.second.mCount});
    return rows;
}

bool operator==(const SpanRow& a, const SpanRow& b)
{
    return a.kind == b.kind && a.source == b.source && a.destination == b.destination && a.count == b.count;
}

std::ostream& operator<<(std::ostream& out, const SpanRow& row)
{
    return out << (row.kind == 0 ? "L" : "R") << "{" << row.source << "," << row.destination << "," << row.count
               << "}";
}

} // namespace PatchTest
