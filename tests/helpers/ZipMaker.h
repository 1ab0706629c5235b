#pragma once
// Zip archives for tests, made by a real writer (python3's zipfile) rather than by hand, and what
// python3 reads back from an archive (its infolist), as the reference that readers are held to.

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

namespace VelmarTest {

struct ZipMember {
    std::string name;
    // The content: `data` as given, or generated (kind "zeros", "random" or "text" of `size` bytes
    // from `seed`), so that large members need not pass through the test.
    QByteArray data;
    std::string kind = "bytes";
    long long size = 0;
    int seed = 1;
    int method = 8; // 0 stored, 8 deflated
    int level = 6;
    int createSystem = 3; // 0 MS-DOS, 3 Unix
    long long externalAttributes = -1; // -1: a regular file of the host (0o100644 << 16, or 0x20)
    QByteArray extra{};
    int dateTime[6] = {2020, 5, 17, 13, 45, 30};
};

// A member of generated content (kind "bytes" with no data is empty).
inline ZipMember zipMember(const std::string& name, const char* kind = "bytes", long long size = 0, int method = 8)
{
    ZipMember m;
    m.name = name;
    m.kind = kind;
    m.size = size;
    m.method = method;
    return m;
}

struct ZipOptions {
    bool forceZip64 = false;
    QByteArray comment;
    // Written to a stream that cannot seek: every member gets a data descriptor.
    bool streamed = false;
};

// Writes the archive at `path`; false (with the writer's message on stderr) when that failed.
bool makeZip(const std::string& path, const std::vector<ZipMember>& members, const ZipOptions& options = {});

struct ZipInfoRecord {
    QString name;
    quint32 crc = 0;
    qint64 compressedSize = 0;
    qint64 uncompressedSize = 0;
    qint64 headerOffset = 0;
    int method = 0;
    int flags = 0;
    quint16 dosDate = 0;
    quint16 dosTime = 0;
};

// One member of a generated tree as written: the reference that an unpacked copy is held to.
struct TreeRecord {
    QString name; // as in the archive ('/' separated; folders end with '/')
    qint64 size = 0;
    quint32 crc = 0;
    QByteArray sha256; // lower-case hex
};

// Writes the archive at `path` and the same members as plain files and folders under `tree`, and
// gives their manifest in archive order.
bool makeZipTree(const std::string& path, const std::string& tree, const std::vector<ZipMember>& members,
                 std::vector<TreeRecord>& manifest, const ZipOptions& options = {});

// A deterministic tree of `files` files after a few folders: the first member is a file (its local
// header at offset 0), then empty files and folders, stored and deflated members, mixed-case and
// UTF-8 names, ".exe" and ".EXE" names, and, when `largeSize` is above 0, "Data/large.bin" last.
std::vector<ZipMember> generatedTree(int files, int seed = 1, long long largeSize = 0);

// python3's infolist() of the archive at `path`.
std::vector<ZipInfoRecord> pythonInfoList(const std::string& path);

// Runs a program; its exit status (-1 when it could not run or did not exit), standard output in
// `out` when given. With `limitMs` of 0 or more, a program still running after that long is killed
// (-1).
int runProgram(const std::vector<std::string>& argv, QByteArray* out = nullptr, int limitMs = -1);

// The bytes of a file (empty when it cannot be read).
QByteArray readWholeFile(const std::string& path);

} // namespace VelmarTest
