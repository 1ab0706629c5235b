#include "ZipMaker.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryFile>

namespace VelmarTest {

namespace {

const char kWriter[] = R"PY(
import base64, io, json, random, sys, zipfile

plan = json.load(open(sys.argv[1]))

def content(m):
    kind = m['kind']
    if kind == 'bytes':
        return base64.b64decode(m['data'])
    if kind == 'zeros':
        return bytes(m['size'])
    rng = random.Random(m['seed'])
    if kind == 'random':
        return rng.randbytes(m['size'])
    words = [b'alpha', b'beta', b'gamma', b'delta', b'epsilon', b'zeta', b'eta', b'theta', b'\n', b'lorem', b'ipsum']
    return b' '.join(rng.choices(words, k=m['size'] // 3 + 1))[:m['size']]

class Unseekable(io.RawIOBase):
    def __init__(self, f):
        self.f = f
    def writable(self):
        return True
    def write(self, b):
        return self.f.write(b)
    def seekable(self):
        return False
    def tell(self):
        raise OSError('unseekable')
    def seek(self, *a):
        raise OSError('unseekable')
    def flush(self):
        self.f.flush()

import hashlib, os
tree = plan.get('tree') or ''
manifest = []
target = open(plan['path'], 'wb')
sink = Unseekable(target) if plan['streamed'] else target
with zipfile.ZipFile(sink, 'w', allowZip64=True) as z:
    z.comment = base64.b64decode(plan['comment'])
    for m in plan['members']:
        info = zipfile.ZipInfo(m['name'], date_time=tuple(m['dateTime']))
        info.compress_type = zipfile.ZIP_DEFLATED if m['method'] == 8 else zipfile.ZIP_STORED
        info._compresslevel = m['level']
        info.create_system = m['createSystem']
        if m['externalAttributes'] >= 0:
            info.external_attr = m['externalAttributes']
        elif m['name'].endswith('/'):
            info.external_attr = (0o40755 << 16 | 0x10) if m['createSystem'] == 3 else 0x10
        else:
            info.external_attr = (0o100644 << 16) if m['createSystem'] == 3 else 0x20
        if m['extra']:
            info.extra = base64.b64decode(m['extra'])
        data = content(m)
        with z.open(info, 'w', force_zip64=plan['forceZip64']) as w:
            w.write(data)
        if tree:
            place = os.path.join(tree, m['name'])
            if m['name'].endswith('/'):
                os.makedirs(place, exist_ok=True)
            else:
                os.makedirs(os.path.dirname(place), exist_ok=True)
                with open(place, 'wb') as f:
                    f.write(data)
            manifest.append({'name': m['name'], 'size': len(data), 'crc': zipfile.crc32(data) & 0xffffffff,
                             'sha256': hashlib.sha256(data).hexdigest()})
target.close()
if tree:
    json.dump(manifest, open(plan['manifest'], 'w'))
)PY";

const char kReader[] = R"PY(
import json, sys, zipfile
out = []
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        y, mo, d, h, mi, s = i.date_time
        out.append({'name': i.filename, 'crc': i.CRC, 'csize': i.compress_size, 'size': i.file_size,
                    'offset': i.header_offset, 'method': i.compress_type, 'flags': i.flag_bits,
                    'date': ((y - 1980) << 9) | (mo << 5) | d, 'time': (h << 11) | (mi << 5) | (s // 2)})
print(json.dumps(out))
)PY";

} // namespace

int runProgram(const std::vector<std::string>& argv, QByteArray* out, int limitMs)
{
    if (argv.empty())
        return -1;
    QProcess process;
    QStringList args;
    for (size_t i = 1; i < argv.size(); ++i)
        args << QString::fromStdString(argv[i]);
    process.setProcessChannelMode(out ? QProcess::SeparateChannels : QProcess::ForwardedChannels);
    if (out)
        process.setReadChannel(QProcess::StandardOutput);
    const QDeadlineTimer limit = limitMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(limitMs);
    process.start(QString::fromStdString(argv[0]), args);
    if (!process.waitForStarted(30000))
        return -1;
    QByteArray collected;
    while (!process.waitForFinished(100)) {
        if (out)
            collected += process.readAllStandardOutput();
        if (process.state() == QProcess::NotRunning)
            break;
        if (limit.hasExpired()) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
    }
    if (out) {
        collected += process.readAllStandardOutput();
        *out = collected;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QByteArray readWholeFile(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

namespace {

bool writeZip(const std::string& path, const std::vector<ZipMember>& members, const ZipOptions& options,
              const std::string& tree, const std::string& manifest)
{
    QJsonArray list;
    for (const ZipMember& m : members) {
        QJsonObject o;
        o["name"] = QString::fromStdString(m.name);
        o["kind"] = QString::fromStdString(m.kind);
        o["data"] = QString::fromLatin1(m.data.toBase64());
        o["size"] = static_cast<double>(m.kind == "bytes" ? m.data.size() : m.size);
        o["seed"] = m.seed;
        o["method"] = m.method;
        o["level"] = m.level;
        o["createSystem"] = m.createSystem;
        o["externalAttributes"] = static_cast<double>(m.externalAttributes);
        o["extra"] = QString::fromLatin1(m.extra.toBase64());
        QJsonArray when;
        for (int part : m.dateTime)
            when.append(part);
        o["dateTime"] = when;
        list.append(o);
    }
    QJsonObject plan;
    plan["path"] = QString::fromStdString(path);
    plan["members"] = list;
    plan["forceZip64"] = options.forceZip64;
    plan["streamed"] = options.streamed;
    plan["comment"] = QString::fromLatin1(options.comment.toBase64());
    plan["tree"] = QString::fromStdString(tree);
    plan["manifest"] = QString::fromStdString(manifest);
    QTemporaryFile planFile;
    if (!planFile.open())
        return false;
    planFile.write(QJsonDocument(plan).toJson(QJsonDocument::Compact));
    planFile.flush();
    return runProgram({"python3", "-c", kWriter, planFile.fileName().toStdString()}) == 0;
}

} // namespace

bool makeZip(const std::string& path, const std::vector<ZipMember>& members, const ZipOptions& options)
{
    return writeZip(path, members, options, std::string(), std::string());
}

bool makeZipTree(const std::string& path, const std::string& tree, const std::vector<ZipMember>& members,
                 std::vector<TreeRecord>& manifest, const ZipOptions& options)
{
    manifest.clear();
    QTemporaryFile listFile;
    if (!listFile.open())
        return false;
    if (!writeZip(path, members, options, tree, listFile.fileName().toStdString()))
        return false;
    QFile list(listFile.fileName());
    if (!list.open(QIODevice::ReadOnly))
        return false;
    for (const QJsonValue& value : QJsonDocument::fromJson(list.readAll()).array()) {
        const QJsonObject o = value.toObject();
        TreeRecord r;
        r.name = o["name"].toString();
        r.size = static_cast<qint64>(o["size"].toDouble());
        r.crc = static_cast<quint32>(o["crc"].toDouble());
        r.sha256 = o["sha256"].toString().toLatin1();
        manifest.push_back(r);
    }
    return manifest.size() == members.size();
}

std::vector<ZipMember> generatedTree(int files, int seed, long long largeSize)
{
    std::vector<ZipMember> members;
    // A file first, so that one member's local header lies at offset 0.
    members.push_back(zipMember("bin/first.dat", "text", 3000 + seed, 8));
    const char* folders[] = {"bin/", "Data/", "Data/levels/", "Data/Sound/", "docs/\xc3\xa9t\xc3\xa9/", "empty/"};
    for (const char* folder : folders)
        members.push_back(zipMember(folder));
    const char* kinds[] = {"text", "random", "zeros"};
    const char* names[] = {"bin/", "Data/", "Data/levels/", "docs/\xc3\xa9t\xc3\xa9/"};
    for (int i = 0; i < files; ++i) {
        ZipMember m;
        const int pick = (i * 7 + seed) % 4;
        const char* suffix = i % 23 == 0 ? ".exe" : (i % 29 == 0 ? ".EXE" : (i % 3 ? ".pak" : ".Txt"));
        m.name = std::string(names[pick]) + (i % 5 ? "file" : "Mixed\xc3\x89") + std::to_string(i) + suffix;
        m.kind = kinds[i % 3];
        // Sizes from 0 to a few tens of KiB, with every tenth file empty.
        m.size = i % 10 == 0 ? 0 : 1 + ((i * 2654435761LL + seed * 40503LL) % 40000);
        m.seed = seed * 100003 + i;
        m.method = i % 4 == 1 ? 0 : 8;
        members.push_back(m);
    }
    if (largeSize > 0)
        members.push_back(zipMember("Data/large.bin", "text", largeSize, 8));
    return members;
}

std::vector<ZipInfoRecord> pythonInfoList(const std::string& path)
{
    QByteArray out;
    std::vector<ZipInfoRecord> records;
    if (runProgram({"python3", "-c", kReader, path}, &out) != 0)
        return records;
    for (const QJsonValue& value : QJsonDocument::fromJson(out).array()) {
        const QJsonObject o = value.toObject();
        ZipInfoRecord r;
        r.name = o["name"].toString();
        r.crc = static_cast<quint32>(o["crc"].toDouble());
        r.compressedSize = static_cast<qint64>(o["csize"].toDouble());
        r.uncompressedSize = static_cast<qint64>(o["size"].toDouble());
        r.headerOffset = static_cast<qint64>(o["offset"].toDouble());
        r.method = o["method"].toInt();
        r.flags = o["flags"].toInt();
        r.dosDate = static_cast<quint16>(o["date"].toInt());
        r.dosTime = static_cast<quint16>(o["time"].toInt());
        records.push_back(r);
    }
    return records;
}

} // namespace VelmarTest
