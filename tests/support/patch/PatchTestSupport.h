#pragma once
// Shared by the patch library tests: files made by the independent Python writer, and plain
// little-endian byte building.

#include "support/patch/BuiltFileInfo.h"

#include <QByteArray>

#include <cstdint>
#include <string>
#include <vector>

namespace PatchTest {

// tests/helpers/PatchFileMaker.py with these arguments; its standard output, or an empty array
// and a test failure when it fails.
QByteArray runMaker(const std::vector<std::string>& arguments);
void writeFile(const std::string& path, const QByteArray& bytes);
// `size` bytes from a fixed generator.
QByteArray seededBytes(int size, std::uint32_t seed);

inline std::string str(const YarroSTL::string8& text)
{
    return std::string(text.data(), text.size());
}

void putU32(QByteArray& out, std::uint32_t value);
void putU64(QByteArray& out, std::uint64_t value);
void putString(QByteArray& out, const QByteArray& text);

// A span list written as {kind, source, destination, count} for table cases.
struct SpanRow {
    std::uint32_t kind;
    std::uint64_t source;
    std::uint64_t destination;
    std::uint64_t count;
};
std::vector<SpanRow> spansOf(const Yarro::Patch::BuiltFileInfo& info);
bool operator==(const SpanRow& a, const SpanRow& b);
std::ostream& operator<<(std::ostream& out, const SpanRow& row);

} // namespace PatchTest
