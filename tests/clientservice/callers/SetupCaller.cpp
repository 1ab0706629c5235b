// The setup as a caller of the service, for the end-to-end tests:
//
//   clientservice_setup_caller client <folder> [<pid to monitor>]
//       through the escalation client: makes sure the service runs, creates <folder> and lists
//       the process; prints "ELEVATED <error>", "CREATE <error> <system error>", "MONITOR <error>"
//   clientservice_setup_caller raw <folder>
//       once a line arrives on standard input, sends a CreateDirectory request on the pipe itself
//       and prints the decoded reply as it came
//   clientservice_setup_caller request <field> <field>...
//       the same for a request of the given fields (another account's asks of the service), read
//       until the reply is whole; ends with 5 when it was not whole within the client's 30 s
#include "services/escalation/EscalationProtocol.h"
#include "services/escalation/IEscalationClient.h"

#include "oslayer/CallerEnvironment.h"
#include "oslayer/Pipes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QScopedPointer>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Whether a decoded reply is whole: ended by its NUL, for a start its three lines, for an end its line.
bool wholeReply(const QString& word, const QByteArray& decoded)
{
    return decoded.endsWith('\0') || (word == QLatin1String("ExecuteProcess") && decoded.count('\n') >= 3)
           || (word == QLatin1String("TerminateProcess") && decoded.endsWith('\n'));
}

// With `untilWhole`, stops reading once the reply is whole rather than when the service closes.
int raw(const QStringList& fields, bool untilWhole = false)
{
    std::string line;
    std::getline(std::cin, line);
    const std::string path = oslayer::PipeSocketPath(Velmar::Escalation::kEscalationPipeName);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // The service may still be opening its pipe: 30 s to connect, as the client has.
    int fd = -1;
    for (int attempt = 0; attempt < 1500 && fd < 0; ++attempt) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            fd = -1;
            ::poll(nullptr, 0, 20);
        }
    }
    if (fd < 0)
        return 2;
    // Written, as the client does, only once the service has greeted the connection.
    if (!Velmar::Escalation::awaitPipeGreeting(fd, 30000))
        return 4;
    const QByteArray request =
        Velmar::Escalation::encodePipeMessage(fields.join(QLatin1Char('\n')) + QStringLiteral("\n") + QChar(0));
    if (::write(fd, request.constData(), static_cast<size_t>(request.size())) != request.size())
        return 3;
    QByteArray reply;
    bool whole = false;
    for (;;) {
        pollfd wait {fd, POLLIN, 0};
        if (::poll(&wait, 1, 30000) != 1)
            break;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        reply.append(buffer, static_cast<int>(got));
        whole = reply.size() % 4 == 0 && wholeReply(fields.value(0), QByteArray::fromBase64(reply));
        if (untilWhole && whole)
            break;
    }
    std::fputs(QByteArray::fromBase64(reply).constData(), stdout);
    return !untilWhole || whole ? 0 : 5;
}

} // namespace

int main(int argc, char** argv)
{
    // As the setup it stands for: a program that writes on the pipe itself must be one that its
    // own account cannot attach to, or the service does not hear it.
    oslayer::ProtectOwnProcess(argv);
    QCoreApplication application(argc, argv);
    if (argc < 3)
        return 1;
    const QString folder = QString::fromLocal8Bit(argv[2]);
    if (std::strcmp(argv[1], "raw") == 0)
        return raw({QStringLiteral("CreateDirectory"), folder});
    if (std::strcmp(argv[1], "request") == 0) {
        QStringList fields;
        for (int i = 2; i < argc; ++i)
            fields << QString::fromLocal8Bit(argv[i]);
        return raw(fields, true);
    }
    QScopedPointer<Velmar::Escalation::IEscalationClient> client(
        Velmar::Escalation::IEscalationClient::createEscalationClient());
    QElapsedTimer timer;
    timer.start();
    const int elevated = client->checkIsRunningElevatedAndUACOK(true);
    // For the test's log: from the service's start to its first answer.
    std::fprintf(stderr, "service started and answered its first ping after %lld ms\n",
                 static_cast<long long>(timer.elapsed()));
    std::printf("ELEVATED %d\n", elevated);
    std::fflush(stdout);
    const int created = client->createDirectory(folder, QString());
    std::printf("CREATE %d %d\n", created, client->getSystemError());
    std::fflush(stdout);
    if (argc > 3) {
        std::printf("MONITOR %d\n", client->addToMonitorList(std::atoi(argv[3]), QStringLiteral("sleep")));
        std::fflush(stdout);
    }
    return 0;
}
