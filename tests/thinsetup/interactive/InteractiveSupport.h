#pragma once
// What the interactive cases share: an X server of the test's own, the installer page read through
// its remote-debugging endpoint, the setup's window clicked through xdotool, and the fixture that
// starts the setup on that display as the ordinary user.

#include "EndToEndSupport.h"
#include "uitoolkit/support/PageMotion.h"
#include "uitoolkit/support/PagePicture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QHostAddress>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace InteractiveTest {

using namespace EndToEndTest;

// The page's remote-debugging port that a Debug build of the setup opens.
constexpr quint16 kDebugPort = 1235;
constexpr int kPageTimeoutMs = 120000;
// The whole install, the elevated copy's part included, under the sanitizers.
constexpr int kInstallTimeoutMs = 420000;

// Runs the event loop until `done` holds, at most `timeoutMs`; the other side is another process.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

inline std::string output(const std::vector<std::string>& argv)
{
    QByteArray out;
    if (VelmarTest::runProgram(argv, &out) != 0)
        return std::string();
    return out.trimmed().toStdString();
}

// An X server of the test's own, with access control: only root (by its cookie) and the users
// that `allow` names may use it. DISPLAY and XAUTHORITY name it while it lives.
class XServer {
public:
    XServer(const std::string& folder, const std::string& screen, int dpi = 0)
    {
        mAuth = folder + "/xauthority";
        std::string cookie;
        {
            std::FILE* random = std::fopen("/dev/urandom", "rb");
            unsigned char bytes[16] = {};
            if (!random || std::fread(bytes, 1, sizeof bytes, random) != sizeof bytes)
                return;
            std::fclose(random);
            char hex[3];
            for (unsigned char b : bytes) {
                std::snprintf(hex, sizeof hex, "%02x", b);
                cookie += hex;
            }
        }
        // The server takes every cookie of the file, whatever display it names. It never resets,
        // which would empty its access list when the last client leaves.
        if (VelmarTest::runProgram({"xauth", "-q", "-f", mAuth, "add", ":0", ".", cookie}) != 0)
            return;
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        // Reachable only through its abstract socket, which belongs to this process's network
        // namespace: with -displayfd the server takes no lock file and picks the first number free
        // in that namespace (":0" in a loopback of the test's own), so a socket file in
        // /tmp/.X11-unix would replace the one of every other such server on the machine, and any
        // client of theirs that looked there (as the ordinary user or root, both let on) would
        // reach this display.
        std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", std::to_string(ready[1]), "-auth", mAuth, "-noreset",
                                         "-screen", "0", screen, "-nolisten", "tcp", "-nolisten", "unix"};
        if (dpi > 0) {
            argv.push_back("-dpi");
            argv.push_back(std::to_string(dpi));
        }
        mPid = ::fork();
        if (mPid == 0) {
            ::close(ready[0]);
            std::vector<char*> raw;
            for (std::string& a : argv)
                raw.push_back(&a[0]);
            raw.push_back(nullptr);
            std::freopen("/dev/null", "w", stderr);
            ::execv(raw[0], raw.data());
            ::_exit(127);
        }
        ::close(ready[1]);
        std::string number;
        pollfd wait = {ready[0], POLLIN, 0};
        char c = 0;
        while (::poll(&wait, 1, 20000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(ready[0]);
        if (number.empty())
            return;
        display = ":" + number;
        if (VelmarTest::runProgram({"xauth", "-q", "-f", mAuth, "add", display, ".", cookie}) != 0)
            return;
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("XAUTHORITY", mAuth.c_str(), 1);
    }
    ~XServer()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGTERM);
            ::waitpid(mPid, nullptr, 0);
        }
        ::unsetenv("DISPLAY");
        ::unsetenv("XAUTHORITY");
    }
    bool running() const { return !display.empty(); }
    // Lets a local user onto the display, as a person would with xhost.
    bool allow(const std::string& user) const
    {
        return VelmarTest::runProgram({"xhost", "+SI:localuser:" + user}) == 0;
    }

    std::string display;

private:
    std::string mAuth;
    pid_t mPid = -1;
};

// The installer page through the remote-debugging endpoint: it reads the page (element boxes,
// the page shown, values) and takes screenshots; it never acts on the page.
class PageInspector {
public:
    PageInspector()
    {
        mSocket.setProxy(QNetworkProxy::NoProxy);
        QObject::connect(&mSocket, &QWebSocket::textMessageReceived, &mSocket, [this](const QString& text) {
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            if (message.contains(QStringLiteral("id"))) {
                mAnswers.insert(message.value(QStringLiteral("id")).toInt(), message);
                return;
            }
            // The progress bar's widths, as the page's recorder logs them: the endpoint sends
            // each one when it is logged, so none is lost when the page goes away before the
            // next question.
            if (message.value(QStringLiteral("method")).toString() != QLatin1String("Runtime.consoleAPICalled"))
                return;
            const QJsonArray args =
                message.value(QStringLiteral("params")).toObject().value(QStringLiteral("args")).toArray();
            if (args.size() == 2 && args.at(0).toObject().value(QStringLiteral("value")).toString() == kWidthMark)
                mWidths.push_back(args.at(1).toObject().value(QStringLiteral("value")).toDouble());
        });
    }

    // Waits for the setup's page (the one served from 127.0.0.1) and attaches to it.
    bool attach(int timeoutMs, const std::function<bool()>& running)
    {
        QNetworkAccessManager net;
        net.setProxy(QNetworkProxy::NoProxy);
        QString debuggerUrl;
        const bool found = waitFor(
            [&] {
                if (!running())
                    return true;
                QNetworkReply* reply =
                    net.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/json/list").arg(kDebugPort))));
                QEventLoop loop;
                QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
                QTimer::singleShot(5000, &loop, &QEventLoop::quit);
                loop.exec();
                const QJsonArray pages = QJsonDocument::fromJson(reply->readAll()).array();
                reply->deleteLater();
                for (const QJsonValue& page : pages) {
                    const QString url = page.toObject().value(QStringLiteral("url")).toString();
                    if (page.toObject().value(QStringLiteral("type")).toString() == QLatin1String("page")
                        && url.startsWith(QStringLiteral("http://127.0.0.1:"))) {
                        pageUrl = QUrl(url);
                        debuggerUrl = page.toObject().value(QStringLiteral("webSocketDebuggerUrl")).toString();
                        return !debuggerUrl.isEmpty();
                    }
                }
                return false;
            },
            timeoutMs);
        if (!found || debuggerUrl.isEmpty())
            return false;
        mSocket.open(QUrl(debuggerUrl));
        return waitFor([this] { return mSocket.state() == QAbstractSocket::ConnectedState; }, 10000);
    }

    QJsonObject call(const QString& method, const QJsonObject& params = {})
    {
        const int id = ++mLastId;
        mSocket.sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject {{QStringLiteral("id"), id}, {QStringLiteral("method"), method},
                                       {QStringLiteral("params"), params}})
                .toJson(QJsonDocument::Compact)));
        if (!waitFor([&] { return mAnswers.contains(id) || mSocket.state() != QAbstractSocket::ConnectedState; },
                     20000))
            return {};
        return mAnswers.take(id).value(QStringLiteral("result")).toObject();
    }

    QJsonValue eval(const QString& expression)
    {
        return call(QStringLiteral("Runtime.evaluate"),
                    {{QStringLiteral("expression"), expression}, {QStringLiteral("returnByValue"), true}})
            .value(QStringLiteral("result"))
            .toObject()
            .value(QStringLiteral("value"));
    }

    // The ids of the page sections shown now, comma separated.
    QString shownPages()
    {
        return eval(QStringLiteral(
                        "[].slice.call(document.querySelectorAll('section.page')).filter(function(e){"
                        "return getComputedStyle(e).display !== 'none';}).map(function(e){return e.id;}).join(',')"))
            .toString();
    }

    bool waitForPage(const QString& pageId, int timeoutMs = kPageTimeoutMs)
    {
        return waitFor([&] { return shownPages() == pageId || !connected(); }, timeoutMs) && shownPages() == pageId;
    }

    bool connected() const { return mSocket.state() == QAbstractSocket::ConnectedState; }

    // Whether something on the page is still moving: the element with `id` (or a box around it),
    // or any element when `id` is empty.
    static QString movingExpression(const QString& id)
    {
        return VelmarUiTest::MovingExpression(
            id.isEmpty() ? QStringLiteral("null") : QStringLiteral("document.getElementById('%1')").arg(id));
    }

    // The middle of the element with `id` and its width, once it rests wholly inside the page
    // (empty when it is missing, hidden or never comes to rest within `timeoutMs`).
    QJsonArray restingBox(const QString& id, int timeoutMs = 30000)
    {
        QJsonArray box;
        waitFor(
            [&] {
                box = eval(QStringLiteral("(function(){var e=document.getElementById('%1');"
                                          "if(!e||%2)return null;var r=e.getBoundingClientRect();"
                                          "if(r.width<=0||r.left<-1||r.top<-1||r.right>innerWidth+1"
                                          "||r.bottom>innerHeight+1)return null;"
                                          "return [r.left+r.width/2,r.top+r.height/2,r.width];})()")
                               .arg(id, movingExpression(id)))
                          .toArray();
                return box.size() == 3 || !connected();
            },
            timeoutMs);
        return box.size() == 3 ? box : QJsonArray();
    }

    // Saves the page as it is now, once it has settled: drawn in its faces and nothing on it moving.
    void screenshot(const QString& locale, const QString& pageId)
    {
        EXPECT_TRUE(waitFor([&] { return !connected() || eval(VelmarUiTest::SettledExpression()).toBool(); }, 30000))
            << pageId.toStdString() << " never settled";
        const QByteArray png = QByteArray::fromBase64(
            call(QStringLiteral("Page.captureScreenshot"), {{QStringLiteral("format"), QStringLiteral("png")}})
                .value(QStringLiteral("data"))
                .toString()
                .toLatin1());
        QFile file(VelmarUiTest::PictureFile(qEnvironmentVariable("VELMAR_BINARY_DIR") + QStringLiteral("/test-out/") + locale,
                                             pageId));
        if (!png.isEmpty() && file.open(QIODevice::WriteOnly))
            file.write(png);
    }

    QUrl pageUrl;

    // Starts recording every width the progress bar takes from now on (the page's own elements
    // are only observed).
    bool recordWidths()
    {
        mWidths.clear();
        call(QStringLiteral("Runtime.enable"));
        return eval(QStringLiteral(
                        "(function(){var bar=document.getElementById('progress-bar');"
                        "new MutationObserver(function(records){records.forEach(function(r){"
                        "console.debug('%1', parseFloat(r.target.style.width));});})"
                        ".observe(bar,{attributes:true,attributeFilter:['style']});return true;})()")
                        .arg(kWidthMark))
            .toBool();
    }
    const std::vector<double>& widths() const { return mWidths; }

    static constexpr const char* kWidthMark = "velmar-progress-width";

private:
    QWebSocket mSocket;
    std::vector<double> mWidths;
    QMap<int, QJsonObject> mAnswers;
    int mLastId = 0;
};

// The setup's window on the X server, clicked through xdotool.
class SetupWindow {
public:
    SetupWindow(PageInspector& page, pid_t setup) : mPage(page), mSetup(setup) {}

    // Finds the window (808x659 at a device pixel ratio of 1) and where the page lies in it: the
    // pointer is moved to two points and the page tells where it saw it.
    bool locate(int timeoutMs = 60000)
    {
        if (!waitFor([&] { return findWindow(); }, timeoutMs))
            return false;
        mPage.eval(QStringLiteral("if (!window.__pointerSeen) { window.__pointerSeen = true;"
                                  "document.addEventListener('mousemove', function(e) {"
                                  "window.__pointer = [e.clientX, e.clientY]; }, true); } true"));
        dpr = mPage.eval(QStringLiteral("window.devicePixelRatio")).toDouble();
        // The first move may come before the page listens; the second is one it sees, told by
        // its distance from the first.
        const int x = x0 + width / 2;
        const int y = y0 + height / 2;
        QJsonArray first;
        QJsonArray second;
        const auto moveAndSee = [&](int px, int py, QJsonArray& seen, const std::function<bool()>& fresh) {
            VelmarTest::runProgram({"xdotool", "mousemove", "--sync", std::to_string(px), std::to_string(py)});
            return waitFor(
                [&] {
                    seen = mPage.eval(QStringLiteral("window.__pointer")).toArray();
                    return seen.size() == 2 && fresh();
                },
                10000);
        };
        if (moveAndSee(x - 40, y - 40, first, [] { return true; })
            && moveAndSee(x, y, second, [&] {
                   return std::lround((second[0].toDouble() - first[0].toDouble()) * dpr) != 0;
               })) {
            pageX = x - static_cast<int>(std::lround(second[0].toDouble() * dpr));
            pageY = y - static_cast<int>(std::lround(second[1].toDouble() * dpr));
            return true;
        }
        // The page saw no move: it lies at the bottom of the window, centred, with as much frame
        // below it as beside it.
        const QJsonArray inner = mPage.eval(QStringLiteral("[window.innerWidth, window.innerHeight]")).toArray();
        if (inner.size() != 2)
            return false;
        const int side = (width - static_cast<int>(std::lround(inner[0].toDouble() * dpr))) / 2;
        pageX = x0 + side;
        pageY = y0 + height - side - static_cast<int>(std::lround(inner[1].toDouble() * dpr));
        std::fprintf(stderr, "note: page position from the window's frame: %d,%d (window %d,%d %dx%d, page %gx%g)\n",
                     pageX, pageY, x0, y0, width, height, inner[0].toDouble(), inner[1].toDouble());
        return true;
    }

    // Clicks the middle of the element with `id`, once it rests inside the page.
    bool click(const QString& id)
    {
        // The page counts the clicks it sees (it is only observed). On a loaded machine a click can
        // come before the window takes input: one the page never saw is given again, a few times,
        // where the element is then; a click it saw is never repeated.
        const auto seen = [&] {
            return mPage.eval(QStringLiteral(
                "(function(){if(!window.__clicksSeen){window.__clicksSeen=true;window.__clicks=0;"
                "document.addEventListener('mousedown',function(){window.__clicks++;},true);}"
                "return window.__clicks;})()"));
        };
        const QJsonValue before = seen();
        for (int attempt = 0; attempt < 3; ++attempt) {
            const QJsonArray box = mPage.restingBox(id);
            if (box.isEmpty()) {
                // An earlier click seen late may have ended the page meanwhile.
                const QJsonValue now = attempt > 0 ? seen() : QJsonValue();
                if (attempt > 0 && before.isDouble() && now.isDouble() && now.toDouble() > before.toDouble())
                    return true;
                std::fprintf(stderr, "note: %s is missing, hidden, outside the page or still moving\n",
                             id.toUtf8().constData());
                return false;
            }
            const long x = pageX + std::lround(box[0].toDouble() * dpr);
            const long y = pageY + std::lround(box[1].toDouble() * dpr);
            if (VelmarTest::runProgram({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y),
                                        "click", "1"})
                != 0)
                return false;
            if (!before.isDouble())
                return true;
            // A click that ends the page (or the setup) was seen.
            if (waitFor(
                    [&] {
                        const QJsonValue now = seen();
                        return !mPage.connected() || !now.isDouble() || now.toDouble() > before.toDouble();
                    },
                    10000))
                return true;
        }
        return false;
    }

    // Clicks the title bar's close button, as a person closes the window: the bar lies above the
    // page, inside the window's frame, and the button is its last square at the right (located
    // first).
    bool clickClose()
    {
        constexpr int kTitleBarHeight = 35;
        const int frame = pageX - x0;
        const int bar = static_cast<int>(std::lround(kTitleBarHeight * dpr));
        const int x = x0 + width - frame - bar / 2;
        const int y = y0 + frame + bar / 2;
        return VelmarTest::runProgram({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y),
                                       "click", "1"})
               == 0;
    }

    int x0 = 0, y0 = 0, width = 0, height = 0;
    int pageX = 0, pageY = 0;
    double dpr = 1;
    std::string id;

private:
    bool findWindow()
    {
        std::istringstream ids(output({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(mSetup)}));
        std::string candidate;
        while (ids >> candidate) {
            std::istringstream shell(output({"xdotool", "getwindowgeometry", "--shell", candidate}));
            std::string line;
            int x = 0, y = 0, w = 0, h = 0;
            while (std::getline(shell, line)) {
                const size_t equals = line.find('=');
                if (equals == std::string::npos)
                    continue;
                const std::string key = line.substr(0, equals);
                const int value = std::atoi(line.c_str() + equals + 1);
                if (key == "X")
                    x = value;
                else if (key == "Y")
                    y = value;
                else if (key == "WIDTH")
                    w = value;
                else if (key == "HEIGHT")
                    h = value;
            }
            if (w * h > width * height) {
                id = candidate;
                x0 = x;
                y0 = y;
                width = w;
                height = h;
            }
        }
        return !id.empty();
    }

    PageInspector& mPage;
    pid_t mSetup;
};

// Waits for the complete page, the end of the page, or the end of the setup (`running`, when given):
// the setup may end, and its page with it, right after that page. The widths recorded meanwhile.
inline std::vector<double> waitForCompleteReadingWidths(PageInspector& page, bool& complete,
                                                        const std::function<bool()>& running = {})
{
    complete = waitFor(
        [&] {
            return !page.connected() || (running && !running())
                   || page.shownPages() == QLatin1String("page-install-complete");
        },
        kInstallTimeoutMs);
    // The endpoint sends each width before it answers a later question, and a closed connection
    // delivers what it received before it closed.
    return page.widths();
}

class Interactive : public EndToEnd {
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(VelmarTest::haveProgram("Xvfb") && VelmarTest::haveProgram("xdotool")
                    && VelmarTest::haveProgram("xhost") && VelmarTest::haveProgram("xauth"))
            << "scripts/install-deps.sh installs them";
        // The core ini ends in its [URLS] section, whose keys may name any setting.
        ASSERT_TRUE(machine->addCoreIniLines("WebDebugEnabled=true\n"));
    }

    void startX(const std::string& screen = "1280x1024x24", int dpi = 0)
    {
        x = std::make_unique<XServer>(folder, screen, dpi);
        ASSERT_TRUE(x->running());
        // The ordinary user runs the setup; its elevated copy, root's, shows no window and is not
        // let onto the display.
        ASSERT_TRUE(x->allow(machine->user()));
    }

    // Starts the setup as the user on the display and attaches to its page.
    void start(const QStringList& arguments)
    {
        setup = machine->startSetupOnDisplay(arguments, x->display);
        ASSERT_GT(setup, 0);
        ASSERT_TRUE(page.attach(kPageTimeoutMs, [this] { return setupRunning(); })) << report();
        window = std::make_unique<SetupWindow>(page, setup);
    }

    // The elevated copy links to the page on its own time and does not wait for the link: on a
    // loaded machine it can end before the link is up. A case that follows the elevated copy's
    // progress on the page holds that copy at its first runtime installer (after the copy) until
    // its log says the link is up, or for kPageTimeoutMs at most, whereupon the case's own check
    // of the link fails. Called before start().
    void holdElevatedCopyUntilLinked()
    {
        machine->blockProgram(kHeldInstaller);
        held = true;
    }

    // Whether the setup process has not ended yet; on the way, releases the elevated copy held
    // above once it waits and its link is up (or the hold has lasted its bound).
    bool setupRunning()
    {
        if (held && machine->waitForBlockedProgram(kHeldInstaller, 0)) {
            if (!holdClock.isValid())
                holdClock.start();
            if (fileText(machine->elevatedLogPath()).find(kLinkedLine) != std::string::npos
                || holdClock.hasExpired(kPageTimeoutMs)) {
                machine->releaseProgram(kHeldInstaller);
                held = false;
            }
        }
        return processRunning();
    }

    // Whether the setup process has not ended yet.
    bool processRunning() const
    {
        std::ifstream stat("/proc/" + std::to_string(setup) + "/stat");
        std::string pid, name, state;
        stat >> pid >> name >> state;
        return !state.empty() && state != "Z";
    }

    // For a failure's message: where each process of the run stands, then the logs.
    std::string report() const { return processReport() + logs(*machine); }

    // Every process of the setup's group and every copy of the setup elsewhere (the elevated one),
    // one line each: its main thread's state and the kernel function it waits in, then its other
    // threads that wait on a lock or run, grouped by name (those idle in a poll or a sleep are left
    // out). A copy that hangs shows whether its main thread waits on a lock or idles in its loop.
    std::string processReport() const
    {
        std::ostringstream out;
        out << "--- processes of the run:\n";
        const auto firstLine = [](const std::string& path, size_t most) {
            std::string text = fileText(path);
            std::replace(text.begin(), text.end(), '\0', ' ');
            return text.substr(0, std::min(text.find('\n'), most));
        };
        const auto stateOf = [](const std::string& stat) {
            const size_t close = stat.rfind(')');
            return close == std::string::npos || close + 2 >= stat.size() ? std::string("?")
                                                                           : stat.substr(close + 2);
        };
        const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& entry : pids) {
            bool numeric = false;
            const long pid = entry.toLong(&numeric);
            if (!numeric)
                continue;
            const std::string base = "/proc/" + entry.toStdString();
            std::istringstream rest(stateOf(fileText(base + "/stat")));
            std::string state;
            long parent = 0, group = 0;
            rest >> state >> parent >> group;
            const std::string command = firstLine(base + "/cmdline", 100);
            if ((setup <= 0 || group != setup) && command.find("VelmarThinSetupInternal") == std::string::npos)
                continue;
            std::map<std::string, int> waiting;
            std::string main;
            const QStringList tasks =
                QDir(QString::fromStdString(base + "/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QString& task : tasks) {
                const std::string at = base + "/task/" + task.toStdString();
                const std::string where = stateOf(fileText(at + "/stat")).substr(0, 1) + " " + firstLine(at + "/wchan", 60);
                if (task.toLong() == pid) {
                    main = where;
                    continue;
                }
                if (where.find("poll") == std::string::npos && where.find("nanosleep") == std::string::npos)
                {
                    // Numbered workers (llvmpipe-0, -1, ...) count as one name.
                    std::string name = firstLine(at + "/comm", 20);
                    while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '-'))
                        name.pop_back();
                    ++waiting[name + " " + where];
                }
            }
            out << pid << " " << command << " | main: " << main << " | others:";
            for (const auto& thread : waiting)
                out << " " << thread.second << "x " << thread.first << ";";
            out << "\n";
        }
        return out.str();
    }

    // The setup's exit code once it ended.
    int finish(int timeoutMs = kPageTimeoutMs)
    {
        const int code = VelmarTest::FreshMachine::waitForSetup(setup, timeoutMs);
        setup = -1;
        return code;
    }

    void TearDown() override
    {
        if (held)
            machine->releaseProgram(kHeldInstaller);
        if (setup > 0) {
            ::kill(-setup, SIGKILL);
            ::waitpid(setup, nullptr, 0);
        }
        window.reset();
        x.reset();
        EndToEnd::TearDown();
    }

    // Shows the page, saves its picture, and clicks `id` on it.
    void clickOn(const QString& pageId, const QString& id, const QString& locale = QStringLiteral("en_US"))
    {
        ASSERT_TRUE(page.waitForPage(pageId)) << page.shownPages().toStdString() << "\n" << report();
        page.screenshot(locale, pageId);
        ASSERT_TRUE(window->click(id)) << id.toStdString();
    }

    // From the splash to the running install, into the folder the options page offers unless
    // `onOptions` (run once the options page shows) chooses another.
    void installThroughThePage(const std::function<void()>& onOptions = {})
    {
        ASSERT_TRUE(window->locate()) << report();
        clickOn(QStringLiteral("page-splash"), QStringLiteral("splash-begin"));
        ASSERT_TRUE(page.waitForPage(QStringLiteral("page-installoptions")));
        if (onOptions) {
            onOptions();
            if (HasFatalFailure())
                return;
        }
        // The licence first: install stays disabled until it is ticked.
        ASSERT_TRUE(window->click(QStringLiteral("option-accept-eula")));
        ASSERT_TRUE(waitFor(
            [&] { return page.eval(QStringLiteral("document.getElementById('option-accept-eula').checked")).toBool(); },
            10000));
        ASSERT_TRUE(page.recordWidths());
        page.screenshot(QStringLiteral("en_US"), QStringLiteral("page-installoptions"));
        ASSERT_TRUE(window->click(QStringLiteral("options-install")));
    }

    // Progress values as the page drew them: non-decreasing within the first copy's half and
    // within the elevated copy's, which follows it (its values start again from low).
    void expectProgressInTwoRuns(const std::vector<double>& widths)
    {
        std::ostringstream all;
        for (double w : widths)
            all << w << ' ';
        // A busy state shown on the progress page once the elevated copy is done (launching the
        // client) empties the bar: that last drop to nothing is not progress. The elevated copy's
        // own last values may not reach 100 before the page moves on.
        size_t end = widths.size();
        while (end > 1 && widths[end - 1] == 0)
            --end;
        size_t drops = 0;
        for (size_t i = 1; i < end; ++i)
            drops += widths[i] < widths[i - 1];
        // The elevated copy drops the values it has before its link to the page is up, as it is
        // meant to: the page draws its run from the first copied value its log has after the
        // link. On a loaded machine the link can come after part of the copy, or after all of it,
        // and the page then draws only what is left, or nothing of it; values below the first
        // copy's last one make the one drop.
        const std::string elevated = fileText(machine->elevatedLogPath());
        const size_t linked = elevated.find(kLinkedLine);
        ASSERT_NE(linked, std::string::npos) << report();
        ASSERT_NE(elevated.find("Copied "), std::string::npos) << report();
        bool shownBelowTheTop = false;
        for (size_t at = elevated.find("Copied ", linked); at != std::string::npos; at = elevated.find("Copied ", at + 1))
            shownBelowTheTop = shownBelowTheTop || std::strtod(elevated.c_str() + at + 7, nullptr) < 100.0;
        EXPECT_EQ(drops, shownBelowTheTop ? 1u : 0u)
            << "the elevated copy's values follow the first copy's: " << all.str() << "\n"
            << report();
    }

    static constexpr const char* kHeldInstaller = "vcredist_x64_vs2015.exe";
    static constexpr const char* kLinkedLine = "Remote UI web socket connected.";

    std::unique_ptr<XServer> x;
    bool held = false;
    QElapsedTimer holdClock;
    PageInspector page;
    std::unique_ptr<SetupWindow> window;
    pid_t setup = -1;
};

} // namespace InteractiveTest
