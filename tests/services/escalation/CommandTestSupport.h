#pragma once
// What the tests of the command handlers share: a machine root that an ordinary account can
// reach, one request run through a fresh processor for a given requester, and the log lines
// that a request wrote.

#include "EscalationHostSupport.h"

#include "services/log/Logger.h"

#include "oslayer/Processes.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace CommandTest {

QString nul();

struct Outcome {
    int result = -1;
    QString reply;
};

// Runs the request made of `fields` (each ended by "\n", then a NUL) as the service core does,
// for a requester with `uid` and process `pid`.
Outcome run(const QStringList& fields, uid_t uid = 0, pid_t pid = ::getpid());

// The statements logged while it lives.
class Recorder {
public:
    Recorder();
    bool has(Velmar::Services::LogMsgType level, const QString& message) const;
    bool contains(const QString& part) const;
    std::vector<std::pair<Velmar::Services::LogMsgType, QString>> entries;

private:
    QObject mReceiver;
};

// A prepared machine root below a folder that every account can enter, for the test's life.
class Machine {
public:
    Machine();
    std::string at(const std::string& sub) const { return mRoot.at(sub); }
    const std::string& path() const { return mRoot.path(); }

private:
    EscalationTest::ReachableRoot mRoot;
};

// A FIFO that a started probe waits on before it ends, so that its process can be opened first.
class Gate {
public:
    explicit Gate(const std::string& dir);
    ~Gate();
    // Lets the probe of `process` go on once it has reached its gate.
    void open(const oslayer::ProcessHandle& process) const;
    std::string path;
};

// Opens the started process while it waits at its gate, lets it end and waits for it through
// the layer, as any caller can: its exit code, or -1.
int exitCodeOf(unsigned int pid, const Gate& gate);

// `stat -c '%U %a'` of a path.
std::string ownerAndMode(const std::string& path);
// The kept (or built) SDDL text of a path, as GetNamedSecurityInfoW returns it.
std::string sddlOf(const std::string& path);
std::string readText(const std::string& path);
void writeFile(const std::string& path, const std::string& content, unsigned mode = 0644);
bool exists(const std::string& path);

} // namespace CommandTest
