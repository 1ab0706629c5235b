#include "RecorderFixture.h"
#include "RecorderRecord.h"

#include "SigningFixtures.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <fstream>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VelmarTest {

namespace {

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    chmod(path.c_str(), 0644);
}

} // namespace

std::string recorderProgram()
{
    return VELMAR_RECORDER_PROGRAM;
}

RecorderCopy RecorderCopy::place(const std::string& path, Signature signature,
                                 const std::vector<std::string>& versionEntries)
{
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    CopyRecipe recipe;
    recipe.versionEntries = versionEntries;
    recipe.sign = signature == Signature::Development;
    if (!placeSignedCopy(recorderProgram(), path, recipe))
        return RecorderCopy();
    return RecorderCopy(path);
}

void RecorderCopy::setExitCode(int code) const
{
    writeText(m_path + ".exit", std::to_string(code));
}

void RecorderCopy::setKilled() const
{
    writeText(m_path + ".exit", "kill");
}

void RecorderCopy::setHolding(const std::string& file) const
{
    writeText(m_path + ".hold", file);
}

void RecorderCopy::setBlocking() const
{
    writeText(m_path + ".block", "");
}

void RecorderCopy::release() const
{
    unlink((m_path + ".block").c_str());
}

std::vector<RecorderRun> RecorderCopy::runs() const
{
    std::vector<RecorderRun> result;
    QByteArray lines;
    QFile file(QString::fromStdString(m_path + ".record"));
    if (file.open(QIODevice::ReadOnly))
        lines = file.readAll();
    // Runs that could not write beside the copy, in the current machine root.
    const char* root = std::getenv("VELMAR_MACHINE_ROOT");
    QFile fallback(QString::fromStdString(root && *root ? VelmarRecorder::fallbackRecordPath(root, m_path) : std::string()));
    if (root && *root && fallback.open(QIODevice::ReadOnly))
        lines += fallback.readAll();
    for (const QByteArray& line : lines.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        RecorderRun run;
        run.pid = static_cast<long>(object.value(QStringLiteral("pid")).toDouble());
        run.uid = static_cast<unsigned>(object.value(QStringLiteral("uid")).toDouble());
        run.euid = static_cast<unsigned>(object.value(QStringLiteral("euid")).toDouble());
        run.cwd = object.value(QStringLiteral("cwd")).toString().toStdString();
        run.exe = object.value(QStringLiteral("exe")).toString().toStdString();
        run.root = object.value(QStringLiteral("root")).toString().toStdString();
        for (const QJsonValue& argument : object.value(QStringLiteral("args")).toArray())
            run.args.push_back(argument.toString().toStdString());
        result.push_back(run);
    }
    return result;
}

bool RecorderCopy::waitForRuns(size_t count, int timeoutMs) const
{
    const std::string folder = m_path.substr(0, m_path.rfind('/'));
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0)
        return runs().size() >= count;
    inotify_add_watch(watch, folder.c_str(), IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool done = runs().size() >= count;
    while (!done) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd entry {watch, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left.count())) > 0) {
            char events[4096];
            while (read(watch, events, sizeof events) > 0) {
            }
        }
        done = runs().size() >= count;
    }
    close(watch);
    return done;
}

void RecorderCopy::clearRuns() const
{
    unlink((m_path + ".record").c_str());
}

} // namespace VelmarTest
