// A package install killed with SIGKILL at chosen points and taken up by a new process: the
// protocol runs in a child of the test (this program again, running only the current case), the
// local range server holds the requests past the kill point, and the test kills the child once
// the files on disk show it has written everything before that point. The new process must end
// with the reference tree, fetching again only what was not on disk.

#include "DownloaderTestSupport.h"
#include "PackageProtocolTestSupport.h"
#include "PackageServerFixture.h"
#include "PackageTestOwner.h"

#include "services/downloader/ContentDownloadError.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/Parameterizer.h"
#include "services/downloader/source/io/UnpackStreamFile.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include "oslayer/Files.h"

#include "tests/helpers/ChildProcess.h"
#include "tests/helpers/HttpTestServer.h"
#include "tests/helpers/ZipMaker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSet>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <arpa/inet.h>
#include <pthread.h>
#include <sched.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

using namespace Velmar::Downloader;
using namespace VelmarTest;
using namespace DownloaderTest;

namespace {

constexpr const char* kChildWork = "VELMAR_RESUME_CHILD_WORK";
constexpr const char* kChildUnpack = "VELMAR_RESUME_CHILD_UNPACK";
constexpr const char* kChildUrl = "VELMAR_RESUME_CHILD_URL";
constexpr const char* kChildSaves = "VELMAR_RESUME_CHILD_SAVES"; // "1": the map is saved at every progress tick
constexpr const char* kChildUpdate = "VELMAR_RESUME_CHILD_UPDATE"; // "1": an update, finalised when finished
// The disk-full child: the folder to mount a small file system on.
constexpr const char* kChildSpace = "VELMAR_RESUME_CHILD_SPACE";
// The reference tree (the disk-full child and the update child).
constexpr const char* kChildRef = "VELMAR_RESUME_CHILD_REF";
constexpr qint64 kChildRequestSize = 16 * 1024;

// Polls `ready` until it holds or `timeoutMs` pass (for state another process changes).
template <typename Predicate>
bool waitUntil(Predicate ready, int timeoutMs = 60000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string portList(const QList<quint16>& ports)
{
    std::string text;
    for (const quint16 port : ports)
        text += (text.empty() ? "" : " ") + std::to_string(port);
    return text.empty() ? "none" : text;
}

qint64 fileSize(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : -1;
}

// Whether the file at `path` holds exactly the bytes that `record` lists.
bool holds(const QString& path, const TreeRecord& record)
{
    QFile file(path);
    return file.size() == record.size && file.open(QIODevice::ReadOnly)
        && QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex() == record.sha256;
}

// A request's range as (first, last); (-1, -1) without one, last -1 when open-ended.
std::pair<qint64, qint64> rangeOf(const HttpRequest& request)
{
    const QByteArray range = request.header("Range");
    if (!range.startsWith("bytes="))
        return {-1, -1};
    const int dash = range.indexOf('-');
    const QByteArray last = range.mid(dash + 1);
    return {range.mid(6, dash - 6).toLongLong(), last.isEmpty() ? -1 : last.toLongLong()};
}

// Holds the answers inside [first, end) until released: those that start before it after their
// bytes up to `first`, the others whole.
struct Gate {
    qint64 first = 0;
    qint64 end = 0;
    std::shared_ptr<ResponseLatch> latch = std::make_shared<ResponseLatch>();
    std::mutex lock;
    qint64 heldFrom = -1; // the lowest start of a request held so far (whole or in part)
    std::atomic<bool> armed {true};

    qint64 lowestHeld()
    {
        std::lock_guard<std::mutex> hold(lock);
        return heldFrom;
    }
};

struct KillRow {
    const char* name;
    const char* member;
    enum Point { MidMember, AfterLastChunk } point;
    double at;      // MidMember: where in the member's data the held requests begin (fraction)
    bool mapSaved;  // the CRC map on disk knows the member when the child dies
    bool repair;    // the new process repairs
};

class PackageResumeTest : public PackageServerTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PackageServerTest::SetUp());
        ref = dir.filePath("ref");
    }

    static bool inChild() { return std::getenv(kChildWork) != nullptr; }
    static bool inDiskFullChild() { return std::getenv(kChildSpace) != nullptr; }

    // The child's side: installs into the parent's folders with small requests until killed.
    void runChild()
    {
        work = QString::fromLocal8Bit(std::getenv(kChildWork));
        unpack = QString::fromLocal8Bit(std::getenv(kChildUnpack));
        DownloadService::release();
        for (const auto& setting : {Velmar::Services::SETTING_MinRequestSize, Velmar::Services::SETTING_MaxRequestSize,
                                   Velmar::Services::SETTING_IdealHttpRequestSize})
            Velmar::Services::writeSetting(setting, static_cast<qulonglong>(kChildRequestSize));
        DownloadService::init();
        if (std::getenv(kChildSaves))
            ContentProtocolPackage::setCrcMapSaveIntervalForTesting(1);
        const bool update = std::getenv(kChildUpdate) != nullptr;
        std::thread releaser;
        if (update) {
            // The move of a staged file into place waits on its final path (the reference tree's
            // names under the unpack folder): the first move to wait is let through and every
            // other one waits until the process is killed, so the parent finds one file moved and
            // the others still staged, whatever the order.
            const QString reference = QDir(QString::fromLocal8Bit(std::getenv(kChildRef))).absolutePath();
            std::vector<std::u16string> finals;
            QDirIterator it(reference, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext())
                finals.push_back(QDir(unpack).filePath(it.next().mid(reference.size() + 1)).toStdU16String());
            for (const std::u16string& path : finals)
                oslayer::InjectWriteFailure(path, 1, 0);
            releaser = std::thread([finals] {
                for (;;) {
                    for (const std::u16string& path : finals)
                        if (oslayer::WaitingInjectedWrites(path) > 0) {
                            oslayer::InjectWriteFailure(path, 0, 0);
                            return;
                        }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            releaser.detach();
        }
        OpenPackageProtocol* protocol = PackageServerTest::makeProtocol(
            [update](OpenPackageProtocol* p) { p->SetUpdateFlag(update, false); });
        PackageTestOwner owner(protocol, update);
        owner.install(QString::fromLocal8Bit(std::getenv(kChildUrl)), unpack);
        owner.waitFor(update ? "Finalized" : "Finished", 120000);
        std::_Exit(3); // never reached when the parent kills in time
    }

    // The disk-full child's side, in a mount namespace of its own: installs into a small file
    // system that a filler leaves too little room, until the full disk pauses the run; then frees
    // the room and takes the run up again. Ends the process: 0 when every check passed.
    void runDiskFullChild()
    {
        work = QString::fromLocal8Bit(std::getenv(kChildWork));
        const QString space = QString::fromLocal8Bit(std::getenv(kChildSpace));
        const QString reference = QString::fromLocal8Bit(std::getenv(kChildRef));
        // What the tree takes on the file system, in pages.
        qint64 need = 0;
        QDirIterator it(reference, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            need += (QFileInfo(it.next()).size() + 4095) / 4096 * 4096 + 4096;
        const qint64 room = 64 * 1024 * 1024;
        const bool mounted = runProgram({"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(room), "tmpfs",
                                         space.toStdString()}) == 0;
        unpack = space + "/Game/";
        QDir().mkpath(unpack);
        const QString filler = space + "/filler";
        const std::u16string deflated = (unpack + "Data/deflated.bin").toStdU16String();
        if (mounted) {
            // Half the tree fits.
            QFile file(filler);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            QByteArray page(4096, 'f');
            for (qint64 at = 0; at < room - need / 2; at += page.size())
                file.write(page);
            file.close();
        } else {
            std::fprintf(stderr, "mounting a small file system was refused: a full disk is injected instead\n");
            oslayer::InjectWriteFailure(deflated, 1, oslayer::ERROR_DISK_FULL);
        }
        // The pause waits for files whose chunks were in the halted stream; they never answer.
        ContentProtocolPackage::setTimerIntervalsForTesting(500, 0);
        OpenPackageProtocol* protocol = makeProtocol();
        PackageTestOwner owner(protocol);
        const QString address = QString::fromLocal8Bit(std::getenv(kChildUrl));
        owner.install(address, unpack);
        EXPECT_TRUE(owner.waitFor("Paused", 120000)) << owner.log().events().join(',').toStdString();
        EXPECT_FALSE(owner.log().has("Finished"));
        EXPECT_TRUE(owner.log().has(QStringLiteral("Error:%1:112").arg(int(UnpackError::IOWriteFailed))))
            << owner.log().events().join(',').toStdString();

        // Room again: a new initialisation and a resume end the install.
        if (mounted)
            EXPECT_TRUE(QFile::remove(filler));
        else
            oslayer::InjectWriteFailure(deflated, 0, 0);
        owner.log().clear();
        owner.initialize(address, unpack);
        EXPECT_TRUE(owner.waitFor("Initialized", 60000)) << owner.log().events().join(',').toStdString();
        owner.resume();
        EXPECT_TRUE(owner.waitFor("Finished", 120000)) << owner.log().events().join(',').toStdString();
        EXPECT_FALSE(owner.log().has("Error:")) << owner.log().events().join(',').toStdString();
        ContentProtocolPackage::setTimerIntervalsForTesting(0, 0);
        destroyProtocol(protocol);
        QByteArray out;
        EXPECT_EQ(runProgram({"diff", "-r", reference.toStdString(), unpack.toStdString()}, &out), 0) << out.toStdString();
        std::fflush(stderr);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    }

    // Starts this case again in a child that installs the package; `wrapper` runs before it
    // (a program that then runs the rest of the command line), `extra` joins its environment.
    pid_t startChild(bool mapSaves, const std::vector<std::string>& wrapper = {},
                     const std::vector<std::string>& extra = {})
    {
        char self[PATH_MAX] = {};
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0)
            return -1;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const QString tmp = dir.filePath("childtmp");
        QDir().mkpath(tmp);
        // Everything the child needs is built before the fork.
        auto strings = std::make_shared<std::vector<std::string>>(wrapper);
        strings->push_back(self);
        strings->push_back(std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name());
        const size_t argCount = strings->size();
        const size_t envFirst = strings->size();
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "TMPDIR=", 7) != 0)
                strings->push_back(*e);
        strings->push_back(std::string(kChildWork) + "=" + work.toStdString());
        strings->push_back(std::string(kChildUnpack) + "=" + unpack.toStdString());
        strings->push_back(std::string(kChildUrl) + "=" + url().toStdString());
        strings->push_back("TMPDIR=" + tmp.toStdString());
        if (mapSaves)
            strings->push_back(std::string(kChildSaves) + "=1");
        strings->insert(strings->end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (size_t i = 0; i < argCount; ++i)
            argv.push_back(&(*strings)[i][0]);
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (size_t i = envFirst; i < strings->size(); ++i)
            envp.push_back(&(*strings)[i][0]);
        envp.push_back(nullptr);
        return startInChild([&] {
            execve(argv[0], argv.data(), envp.data());
            return 127;
        });
    }

    void makePackage()
    {
        std::vector<ZipMember> members = generatedTree(24, 4);
        members.push_back(zipMember("Data/stored.bin", "random", 1024 * 1024, 0));
        // Incompressible, so that it spans enough chunks for the inflater to save its state.
        members.push_back(zipMember("Data/deflated.bin", "random", 3 * 1024 * 1024, 8));
        // Last, so the directory reads at the archive's end never start inside a member above.
        members.push_back(zipMember("Data/trailer.bin", "random", 256 * 1024, 0));
        ASSERT_TRUE(makeZipTree(zip, ref.toStdString(), members, manifest));
        info = pythonInfoList(zip);
    }

    // Whether the CRC map on disk has a record for `name`.
    bool mapKnows(const QString& name) const
    {
        const QByteArray map = readWholeFile((work + "map.crc").toStdString());
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(map.constData()), map.size() / 2);
        return QUrl::fromPercentEncoding(text.toUtf8()).contains(name, Qt::CaseInsensitive);
    }

    // The job taken up by a new protocol (in this process, as by a new one) until it finishes
    // without an error and with the reference tree.
    void takeUpToTheEnd(bool repair)
    {
        OpenPackageProtocol* protocol =
            PackageServerTest::makeProtocol([repair](OpenPackageProtocol* p) { p->SetRepairFlag(repair); });
        PackageTestOwner owner(protocol);
        owner.install(url(), unpack);
        ASSERT_TRUE(owner.waitFor("Finished", 120000)) << owner.log().events().join(',').toStdString();
        EXPECT_FALSE(owner.log().has("Error:")) << owner.log().events().join(',').toStdString();
        destroyProtocol(protocol);
        EXPECT_EQ(differences(), QStringList());
    }

    // Once a killed child has been reaped: every request it sent is counted before the new process
    // sends its first. The kernel may still hold one in a connection the server has not taken yet,
    // or unread in one it has. Connections are taken in the order they were made, and a
    // connection's packets pass through the queue of the processor that sent them; so once a
    // request on a connection made now from every processor has arrived, every connection of the
    // child has been taken. Once the only ones open are this process's own (`ownConnections`,
    // those open when the child started, kept alive from an earlier row), nothing of the child is
    // left to read. Each call's requests have paths of their own: an earlier row's are recorded too.
    void settleTheKilledChildsRequests(const QList<quint16>& ownConnections)
    {
        static int round = 0;
        ++round;
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
        QList<QByteArray> paths;
        std::vector<int> sockets;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed))
                continue;
            const QByteArray path = "/settle/" + QByteArray::number(round) + "/" + QByteArray::number(cpu);
            int probe = -1;
            std::thread([&] {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                if (::pthread_setaffinity_np(::pthread_self(), sizeof one, &one) != 0)
                    return;
                probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in address {};
                address.sin_family = AF_INET;
                address.sin_port = htons(server.port());
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                const std::string request = "GET " + path.toStdString()
                    + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
                if (probe >= 0
                    && (::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
                        || ::send(probe, request.data(), request.size(), MSG_NOSIGNAL)
                               != static_cast<ssize_t>(request.size()))) {
                    ::close(probe);
                    probe = -1;
                }
            }).join();
            ASSERT_GE(probe, 0) << "no request could be sent from processor " << cpu;
            sockets.push_back(probe);
            paths << path;
        }
        const bool arrived = waitUntil([&] {
            QSet<QByteArray> seen;
            for (const HttpRequest& request : server.requests())
                seen.insert(request.path());
            return std::all_of(paths.begin(), paths.end(), [&](const QByteArray& path) { return seen.contains(path); });
        });
        for (const int probe : sockets)
            ::close(probe);
        ASSERT_TRUE(arrived) << "the server never took the requests on new connections";
        QElapsedTimer waited;
        waited.start();
        ASSERT_TRUE(server.waitForOpenConnectionsOnlyFrom(ownConnections, 60000))
            << "after " << waited.elapsed() << " ms, open from ports " << portList(server.openConnectionPorts())
            << "; this process's were " << portList(ownConnections);
    }

    // The size the CRC map on disk records for `name`; -1 without a record.
    qint64 mapSize(const QString& name) const
    {
        const QByteArray map = readWholeFile((work + "map.crc").toStdString());
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(map.constData()), map.size() / 2);
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            Parameterizer fields;
            if (fields.Parse(line.trimmed(), true)
                && QUrl::fromPercentEncoding(fields.GetString(QStringLiteral("file")).toUtf8()).endsWith(name, Qt::CaseInsensitive))
                return fields.Get64BitInt(QStringLiteral("size"));
        }
        return -1;
    }

    // Every member with a file on disk has a record in the CRC map on disk: a file the map lacks
    // makes the next run a repair, which starts every partial file over.
    bool mapKnowsEveryFileOnDisk() const
    {
        const QByteArray map = readWholeFile((work + "map.crc").toStdString());
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(map.constData()), map.size() / 2);
        QSet<QString> known;
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            Parameterizer fields;
            if (fields.Parse(line.trimmed(), true))
                known.insert(QUrl::fromPercentEncoding(fields.GetString(QStringLiteral("file")).toUtf8()).toLower());
        }
        for (const ZipInfoRecord& member : info) {
            if (member.name.endsWith(QLatin1Char('/')) || !QFileInfo::exists(unpack + member.name))
                continue;
            const QString name = member.name.toLower();
            if (std::none_of(known.cbegin(), known.cend(), [&](const QString& file) { return file.endsWith(name); }))
                return false;
        }
        return true;
    }

    const ZipInfoRecord& record(const QString& name) const
    {
        return *std::find_if(info.begin(), info.end(), [&](const ZipInfoRecord& r) { return r.name == name; });
    }

    qint64 dataOffset(const ZipInfoRecord& member) const
    {
        QFile archive(QString::fromStdString(zip));
        archive.open(QIODevice::ReadOnly);
        archive.seek(member.headerOffset + 26);
        const QByteArray lengths = archive.read(4);
        const auto at = [&](int i) { return static_cast<quint8>(lengths[i]) | (static_cast<quint8>(lengths[i + 1]) << 8); };
        return member.headerOffset + 30 + at(0) + at(2);
    }

    // Every difference between the unpack folder and the reference tree; empty when equal.
    QStringList differences() const
    {
        QStringList out;
        for (const TreeRecord& r : manifest) {
            const QString path = unpack + r.name;
            if (r.name.endsWith('/')) {
                if (!QFileInfo(path).isDir())
                    out << "missing folder " + r.name;
                continue;
            }
            if (!QFileInfo(path).isFile())
                out << "missing " + r.name;
            else if (!holds(path, r))
                out << "differs " + r.name;
        }
        QDirIterator it(unpack, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString name = QDir(unpack).relativeFilePath(it.next());
            if (name.endsWith("_Pkg_STAGED") || name.endsWith("_stream"))
                out << "left over " + name;
        }
        return out;
    }

    QString ref;
    std::vector<ZipInfoRecord> info;
};

// Without a saved map the files on disk are untracked, which makes the new run a repair: a
// partial file starts over, a complete one is kept. With the member in the saved map, a partial
// file is taken up where it ends unless the new run repairs.
const KillRow kKillRows[] = {
    {"mid stored member, map not saved", "Data/stored.bin", KillRow::MidMember, 0.5, false, false},
    {"mid stored member", "Data/stored.bin", KillRow::MidMember, 0.5, true, false},
    {"mid stored member, repair", "Data/stored.bin", KillRow::MidMember, 0.5, true, true},
    {"mid deflated member, before a map save", "Data/deflated.bin", KillRow::MidMember, 0.25, false, false},
    {"mid deflated member, after a map save", "Data/deflated.bin", KillRow::MidMember, 0.75, true, false},
    {"mid deflated member, after a map save, repair", "Data/deflated.bin", KillRow::MidMember, 0.75, true, true},
    {"after a stored member's last chunk", "Data/stored.bin", KillRow::AfterLastChunk, 0, true, false},
    {"after a deflated member's last chunk, map not saved", "Data/deflated.bin", KillRow::AfterLastChunk, 0, false, false},
    {"after a deflated member's last chunk, repair", "Data/deflated.bin", KillRow::AfterLastChunk, 0, true, true},
};

TEST_F(PackageResumeTest, AnInstallKilledAnywhereEndsByteExactInANewProcess)
{
    if (inChild()) {
        runChild();
        return;
    }
    ASSERT_NO_FATAL_FAILURE(makePackage());
    const ZipInfoRecord& trailer = record("Data/trailer.bin");
    // Member requests end before the central directory; the directory reads run to the archive's end.
    const qint64 directory = dataOffset(trailer) + trailer.compressedSize;

    for (const KillRow& row : kKillRows) {
        SCOPED_TRACE(row.name);
        QDir(unpack).removeRecursively();
        QDir(work).removeRecursively();
        QDir().mkpath(work);
        const ZipInfoRecord& member = record(row.member);
        const qint64 data = dataOffset(member);
        const qint64 memberEnd = data + member.compressedSize;
        const QString target = unpack + row.member;

        // The held range: the member's data from the kill point on, or every member after it. With
        // the map saved, the members after it are held as well, so that no file appears on disk
        // once the map has been seen to know them all.
        auto gate = std::make_shared<Gate>();
        if (row.point == KillRow::MidMember) {
            // At least one chunk's worth before it, so the member has bytes on disk.
            gate->first = std::max<qint64>(data + kChildRequestSize,
                                           data + static_cast<qint64>(member.compressedSize * row.at));
            gate->end = row.mapSaved ? directory : memberEnd;
        } else {
            gate->first = memberEnd;
            gate->end = directory;
        }
        auto normal = rangeHandler(BodySource::file(QString::fromStdString(zip)));
        // The answer that runs into the held range stops at its start until released.
        servePackage([gate, normal, directory](const HttpRequest& request) {
            HttpResponse response = normal(request);
            const auto range = rangeOf(request);
            if (!gate->armed || range.second < 0 || range.second >= directory)
                return response;
            std::lock_guard<std::mutex> hold(gate->lock);
            if (range.first < gate->first && range.second >= gate->first && gate->first < gate->end) {
                response.pauseAfter = gate->first - range.first;
                response.pauseLatch = gate->latch;
                if (gate->heldFrom < 0 || range.first < gate->heldFrom)
                    gate->heldFrom = range.first;
            } else if (range.first >= gate->first && range.first < gate->end) {
                if (gate->heldFrom < 0 || range.first < gate->heldFrom)
                    gate->heldFrom = range.first;
                response.latch = gate->latch;
            }
            return response;
        });

        const QList<quint16> ownConnections = server.openConnectionPorts();
        const pid_t child = startChild(row.mapSaved);
        ASSERT_GT(child, 0);

        // The kill point: everything before the first held request is on disk (the child hands a
        // request's bytes on in large chunks, so a request held in part gives none of them).
        bool reached = false;
        if (row.point == KillRow::MidMember) {
            reached = waitUntil([&] { return gate->lowestHeld() >= 0; });
            if (reached && member.method == 0)
                reached = waitUntil([&] { return fileSize(target) == gate->lowestHeld() - data; });
            else if (reached)
                reached = waitUntil([&] { return fileSize(target) > 0; });
        } else {
            reached = waitUntil([&] { return fileSize(target) == member.uncompressedSize; });
        }
        const QString inflaterState = UnpackStreamFile::GetDecompressorFilename(target);
        // A member the map knows at its full size has passed its check; before that the map
        // records what is written so far.
        if (reached && row.mapSaved && row.point == KillRow::AfterLastChunk)
            reached = waitUntil([&] { return mapSize(row.member) == member.uncompressedSize; });
        else if (reached && row.mapSaved)
            reached = waitUntil([&] { return mapKnows(row.member) && mapKnowsEveryFileOnDisk(); });
        ::kill(child, SIGKILL);
        EXPECT_EQ(waitForChild(child), -1);
        gate->armed = false;
        gate->latch->release();
        if (!reached) {
            QStringList ranges;
            for (const HttpRequest& request : server.requests())
                ranges << QString::fromLatin1(request.header("Range"));
            FAIL() << "the child never reached the kill point; held from " << gate->lowestHeld() << " of ["
                   << gate->first << ", " << gate->end << "), on disk " << fileSize(target) << "; requests "
                   << ranges.join(' ').toStdString() << "; map "
                   << readWholeFile((work + "map.crc").toStdString()).size();
        }
        if (!row.mapSaved)
            EXPECT_FALSE(mapKnows(row.member)) << "the map was saved before the kill";
        if (reached && row.point == KillRow::AfterLastChunk && member.method != 0 && !QFileInfo::exists(inflaterState)) {
            // A process may end between a member's last write and its check, with the inflater's
            // state still beside the whole file; the row makes that moment certain. The new run
            // must not leave the state behind (the tree is compared at the end).
            QFile state(inflaterState);
            ASSERT_TRUE(state.open(QIODevice::WriteOnly));
            state.write("x");
        }
        const qint64 onDisk = fileSize(target);
        const bool inflaterSaved = QFileInfo::exists(inflaterState);
        ASSERT_NO_FATAL_FAILURE(settleTheKilledChildsRequests(ownConnections));
        const int requestsBefore = server.requestCount();

        // A new process takes the job up.
        ASSERT_NO_FATAL_FAILURE(takeUpToTheEnd(row.repair));

        // Where the member was fetched from again: the lowest start of the requests that reach into
        // it (they run side by side, so the server may see them in any order). A request may begin
        // in the members before it, which a new process fetches with it when they are to be fetched
        // again too.
        QList<qint64> starts;
        const QList<HttpRequest> requests = server.requests();
        for (int i = requestsBefore; i < requests.size(); ++i) {
            const auto range = rangeOf(requests[i]);
            if (range.first < memberEnd && range.second >= member.headerOffset && range.second < directory)
                starts << range.first;
        }
        std::sort(starts.begin(), starts.end());
        QStringList ranges;
        for (int i = 0; i < requests.size(); ++i)
            ranges << (i == requestsBefore ? QStringLiteral("| ") : QString()) + QString::fromLatin1(requests[i].header("Range"));
        SCOPED_TRACE("member header at " + std::to_string(member.headerOffset) + ", data at " + std::to_string(data)
                     + ", held from " + std::to_string(gate->lowestHeld()) + "; requests "
                     + ranges.join(' ').toStdString());
        if (row.point == KillRow::AfterLastChunk) {
            EXPECT_TRUE(starts.isEmpty()) << "a complete member was fetched again from " << starts.value(0);
        } else if (row.repair || !row.mapSaved) {
            // A partial file starts over.
            ASSERT_FALSE(starts.isEmpty());
            EXPECT_LE(starts.first(), data);
        } else if (member.method == 0) {
            // Repair off: the range takes up at data offset + what is on disk.
            ASSERT_FALSE(starts.isEmpty());
            EXPECT_EQ(starts.first(), data + onDisk);
        } else {
            // The inflater takes up at its last saved state, or at the member's start without one.
            ASSERT_FALSE(starts.isEmpty());
            if (inflaterSaved)
                EXPECT_GT(starts.first(), data);
        }
    }
}

// A stored member whose bytes came wrong, in a folder that lets nothing be deleted from it, so
// that its failed check cannot remove it: killed once its last chunk is on disk (before or after
// its check), or once its check has failed and its fetch from the start waits. The map on disk
// never gives it its full size, so a new process without repair fetches it again rather than
// take the full-size file as complete.
TEST_F(PackageResumeTest, AStoredMemberKilledBeforeItsCheckPassedIsFetchedAgain)
{
    if (inChild()) {
        runChild();
        return;
    }
    std::vector<ZipMember> members = generatedTree(8, 6);
    members.push_back(zipMember("Solo/stored.bin", "random", 1024 * 1024, 0));
    members.push_back(zipMember("Data/trailer.bin", "random", 64 * 1024, 0));
    ASSERT_TRUE(makeZipTree(zip, ref.toStdString(), members, manifest));
    info = pythonInfoList(zip);
    const ZipInfoRecord& member = record("Solo/stored.bin");
    const qint64 data = dataOffset(member);
    const qint64 memberEnd = data + member.compressedSize;
    const QString target = unpack + "Solo/stored.bin";
    const QString folder = unpack + "Solo";
    const auto immutable = [&](bool on) {
        return runProgram({"chattr", on ? "+i" : "-i", folder.toStdString()}) == 0;
    };

    for (const bool untilRefetch : {false, true}) {
        SCOPED_TRACE(untilRefetch ? "killed while its refetch waits" : "killed once its last chunk is on disk");
        QDir(unpack).removeRecursively();
        QDir(work).removeRecursively();
        QDir().mkpath(work);

        // The member's last bytes come flipped. Its last request waits until the folder is made
        // immutable; a fetch of the member from its start after that waits until the kill.
        const auto corrupt = corruptingRangeHandler(BodySource::file(QString::fromStdString(zip)), {memberEnd - 10}, 1000);
        const qint64 last = memberEnd - 1000;
        auto first = std::make_shared<Gate>();
        auto refetch = std::make_shared<ResponseLatch>();
        auto refetched = std::make_shared<std::atomic<bool>>(false);
        auto released = std::make_shared<std::atomic<bool>>(false); // the first latch is let go
        servePackage([=](const HttpRequest& request) {
            HttpResponse response = corrupt(request);
            const auto range = rangeOf(request);
            if (!first->armed || range.second < 0 || range.second < data || range.first >= memberEnd)
                return response;
            std::lock_guard<std::mutex> hold(first->lock);
            if (first->heldFrom < 0) {
                if (range.first <= last && range.second >= last) {
                    first->heldFrom = range.first;
                    response.latch = first->latch;
                }
            } else if (*released && range.first <= data) {
                *refetched = true;
                response.latch = refetch;
            }
            return response;
        });

        const QList<quint16> ownConnections = server.openConnectionPorts();
        const pid_t child = startChild(true);
        ASSERT_GT(child, 0);
        // Its bytes before the held request are on disk, and the map saved with it knows it.
        bool reached = waitUntil([&] { return first->lowestHeld() >= 0; })
            && waitUntil([&] { return fileSize(target) == first->lowestHeld() - data; })
            && waitUntil([&] { return mapSize("Solo/stored.bin") > 0; });
        const bool locked = reached && immutable(true);
        *released = true;
        first->latch->release();
        if (locked)
            reached = untilRefetch ? waitUntil([&] { return refetched->load(); })
                                   : waitUntil([&] { return fileSize(target) == member.uncompressedSize; });
        ::kill(child, SIGKILL);
        EXPECT_EQ(waitForChild(child), -1);
        const qint64 recorded = mapSize("Solo/stored.bin");
        const qint64 onDisk = fileSize(target);
        if (locked)
            EXPECT_TRUE(immutable(false));
        first->armed = false;
        refetch->release();
        ASSERT_TRUE(locked) << "held from " << first->lowestHeld() << " (data " << data << ", end " << memberEnd
                            << "), on disk " << onDisk << "; or the folder could not be made immutable";
        ASSERT_TRUE(reached) << "the child never reached the kill point; on disk " << onDisk;
        EXPECT_EQ(onDisk, member.uncompressedSize);
        EXPECT_LT(recorded, member.uncompressedSize) << "the map gives an unchecked file its full size";

        // A new process, without repair, against the right bytes.
        servePackage();
        ASSERT_NO_FATAL_FAILURE(settleTheKilledChildsRequests(ownConnections));
        const int requestsBefore = server.requestCount();
        ASSERT_NO_FATAL_FAILURE(takeUpToTheEnd(false));
        bool fetchedAgain = false;
        const QList<HttpRequest> requests = server.requests();
        for (int i = requestsBefore; i < requests.size(); ++i) {
            const auto range = rangeOf(requests[i]);
            fetchedAgain = fetchedAgain || (range.first <= data && range.second >= data && range.second < memberEnd + 1);
        }
        EXPECT_TRUE(fetchedAgain);
    }
}

TEST_F(PackageResumeTest, AFullDiskPausesTheInstallWhichEndsByteExactOnceRoomIsMade)
{
    if (inDiskFullChild()) {
        runDiskFullChild();
        return;
    }
    ASSERT_NO_FATAL_FAILURE(makePackage());
    servePackage();
    const QString space = dir.filePath("space");
    QDir().mkpath(space);
    // The child mounts its small file system in a namespace of its own, which goes with it.
    const pid_t child = startChild(false, {"/usr/bin/unshare", "-m", "--propagation", "private"},
                                   {std::string(kChildSpace) + "=" + space.toStdString(),
                                    std::string(kChildRef) + "=" + ref.toStdString()});
    ASSERT_GT(child, 0);
    EXPECT_EQ(waitForChild(child), 0);
}

TEST_F(PackageResumeTest, AnUpdateKilledMidDestageEndsByteExactInANewProcess)
{
    if (inChild()) {
        runChild();
        return;
    }
    // The first version installed here.
    ASSERT_TRUE(makeZipTree(zip, ref.toStdString(), generatedTree(16, 31), manifest));
    servePackage();
    ASSERT_NO_FATAL_FAILURE(installToTheEnd(makeProtocol()));
    // The second one, installed by the child as an update until it dies while moving the staged
    // files into place: one moved, the others still waiting. The files whose bytes change are
    // staged, except empty ones, which are made in place.
    const std::vector<TreeRecord> first = manifest;
    QDir(ref).removeRecursively();
    manifest.clear();
    ASSERT_TRUE(makeZipTree(zip, ref.toStdString(), generatedTree(16, 32), manifest));
    servePackage();
    std::vector<TreeRecord> changed;
    for (const TreeRecord& r : manifest) {
        const auto old =
            std::find_if(first.begin(), first.end(), [&](const TreeRecord& o) { return o.name == r.name; });
        if (!r.name.endsWith('/') && r.size > 0 && (old == first.end() || old->sha256 != r.sha256))
            changed.push_back(r);
    }
    ASSERT_GT(changed.size(), 2u);
    const auto staged = [&] {
        int n = 0;
        QDirIterator it(unpack, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            n += it.next().endsWith("_Pkg_STAGED") ? 1 : 0;
        return n;
    };
    // A changed file holds its new bytes in its final place only once it has been moved there.
    const auto moved = [&] {
        return std::any_of(changed.begin(), changed.end(),
                           [&](const TreeRecord& r) { return holds(unpack + r.name, r); });
    };
    const pid_t child =
        startChild(false, {}, {std::string(kChildUpdate) + "=1", std::string(kChildRef) + "=" + ref.toStdString()});
    ASSERT_GT(child, 0);
    const bool reached = waitUntil(moved);
    // The child waits on its second move until it is killed.
    const int left = staged();
    ::kill(child, SIGKILL);
    EXPECT_EQ(waitForChild(child), -1);
    ASSERT_TRUE(reached) << "no changed file was moved into place; staged files now " << staged();
    EXPECT_EQ(left, static_cast<int>(changed.size()) - 1);

    // A new process takes the update up and finalises it.
    OpenPackageProtocol* protocol = PackageServerTest::makeProtocol(
        [](OpenPackageProtocol* p) { p->SetUpdateFlag(true, false); });
    PackageTestOwner owner(protocol, true);
    owner.install(url(), unpack);
    ASSERT_TRUE(owner.waitFor("Finalized", 120000)) << owner.log().events().join(',').toStdString();
    EXPECT_FALSE(owner.log().has("Error:")) << owner.log().events().join(',').toStdString();
    destroyProtocol(protocol);
    EXPECT_EQ(differences(), QStringList());
}

} // namespace
