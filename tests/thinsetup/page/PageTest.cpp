// The installer page as the user meets it: the real window in this process, the setup's HTTP and
// WebSocket servers, the real UI controller on its thread and a double of the install flow. Clicks
// are real mouse input on the boxes the page reports; the page is only read through script.

#include "LocalHost/LocalHostServer.h"
#include "LocalHost/WebSocketServer.h"
#include "ThinSetup/controllers/IThinSetupController.h"
#include "ThinSetup/services/ThinSetupWebSocketServerConfig.h"
#include "ThinSetup/util/ThinSetupLocalHostServiceConfig.h"
#include "ThinSetup/util/ThinSetupUIController.h"
#include "ThinSetup/util/ThinSetupViewController.h"

#include "UIToolkit/VelmarWebView.h"
#include "UIToolkit/VelmarWindow.h"
#include "services/common/VelmarTranslator.h"
#include "services/platform/PlatformServiceDesktop.h"
#include "uitoolkit/support/FolderDialog.h"
#include "uitoolkit/support/GlyphCoverage.h"
#include "uitoolkit/support/UiTestSupport.h"
#include "uitoolkit/support/PageMotion.h"
#include "uitoolkit/support/PagePicture.h"
#include "uitoolkit/support/PageScript.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainterPath>
#include <QRawFont>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QThread>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

static void initSetupResources()
{
    Q_INIT_RESOURCE(ThinSetup);
    Q_INIT_RESOURCE(ThinSetupPage);
}

using namespace Velmar::ThinSetup;

namespace {

// The install flow as the page's tests need it: its signals, the inputs it receives and a licence.
class FlowDouble : public IThinSetupController {
public:
    FlowDouble() : IThinSetupController(nullptr, nullptr) {}
    void setLicence(const QString& path) { setEulaFilePath(path); }
    void handleError(ThinSetupError) override {}
    void provideInputInstallArguments(ThinSetupInstallArguments arguments) override { installs.push_back(arguments); }
    void provideInputUpdateArguments(ThinSetupUpdateArguments arguments) override { updates.push_back(arguments); }
    void provideInputUserRetry() override { emit retryThinSetup(); }
    void provideInputUserCancel() override { ++cancels; }
    void initializeWorkers() override {}
    void initializeTransitions() override {}

    std::vector<ThinSetupInstallArguments> installs;
    std::vector<ThinSetupUpdateArguments> updates;
    int cancels = 0;
};

// The program's WebSocket configuration, which can also give the page another locale's strings: the
// same message the page gets on connect, pushed to the open page or sent after the program's own
// on the next connect. One page and one server thus serve every locale.
class LocaleSwitch : public ThinSetupWebSocketServerConfig {
public:
    using ThinSetupWebSocketServerConfig::ThinSetupWebSocketServerConfig;

    void pushStrings(const QString& locale)
    {
        const ThinSetupWebSocketServerConfig other(nullptr, locale);
        emit newPushMessageAvailable(QJsonObject { { QStringLiteral("type"), QStringLiteral("localization-strings") },
                                                   { QStringLiteral("locale"), locale },
                                                   { QStringLiteral("strings"), other.localizedStrings() } });
    }

    void setLocaleOnConnect(const QString& locale)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mLocale = locale;
    }

    void onClientConnected() override
    {
        ThinSetupWebSocketServerConfig::onClientConnected();
        QString locale;
        {
            std::lock_guard<std::mutex> guard(mLock);
            locale = mLocale;
        }
        if (!locale.isEmpty())
            pushStrings(locale);
    }

private:
    std::mutex mLock;
    QString mLocale;
};

struct World {
    FlowDouble flow;
    QThread uiThread;
    ThinSetupUIController* controller = nullptr;
    std::unique_ptr<ThinSetupViewController> view;
    std::unique_ptr<VelmarTranslator> translator;
    LocaleSwitch* sockets = nullptr; // owned by the WebSocket server
    QTemporaryDir dir;
    int paints = 0; // frames the web view's widget has painted
};

World* world = nullptr;

// Counts the frames that reach the web view's widget.
class PaintCounter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest)
            ++world->paints;
        return false;
    }
};

// The program's own dialogs and messages in `locale`, as the application installs them.
void InstallTranslator(const QString& locale)
{
    if (world->translator)
        QCoreApplication::removeTranslator(world->translator.get());
    world->translator = std::make_unique<VelmarTranslator>();
    ASSERT_TRUE(world->translator->loadLocale(QStringLiteral(":/Resources/lang/ThinSetupStrings_"), locale,
                                              QStringLiteral(".xml")));
    QCoreApplication::installTranslator(world->translator.get());
}

QVariant RunJs(const QString& script)
{
    return VelmarUiTest::RunJs(world->view->window()->webview()->webview()->page(), script);
}

bool WaitJs(const QString& condition, int timeoutMs = 20000)
{
    return QTest::qWaitFor([&] { return RunJs(QStringLiteral("!!(") + condition + QStringLiteral(")")).toBool(); },
                           timeoutMs);
}

QString Shown()
{
    return RunJs(QStringLiteral("(function(){var s=document.querySelectorAll('section.page');"
                                "for(var i=0;i<s.length;++i) if(getComputedStyle(s[i]).display!=='none') return s[i].id;"
                                "return '';})()"))
        .toString();
}

bool Visible(const QString& id)
{
    return RunJs(QStringLiteral("(function(){var e=document.getElementById('%1'); if(!e) return false;"
                                "var r=e.getBoundingClientRect(); return getComputedStyle(e).display!=='none' && r.width>0;})()")
                     .arg(id))
        .toBool();
}

// A real click in the middle of the element's first box (a link may wrap over two lines), once
// it rests where it goes (the drawer slides in after the first page shows): an id, or a selector
// when it holds a space.
void Click(const QString& id)
{
    // The page notes each press it sees, with its page stack then (PageReport).
    RunJs("if(!window.presses){window.presses=[];document.addEventListener('mousedown',function(e){"
          "window.presses.push((e.target.id||e.target.tagName)+' on '+thinsetup.stack().join('>'));},true);}");
    const QString selector = id.contains(QLatin1Char(' ')) ? id : QLatin1Char('#') + id;
    ASSERT_TRUE(WaitJs("thinsetup.shown()")) << qPrintable(id) << " on a page never drawn";
    ASSERT_TRUE(WaitJs(QStringLiteral("!") +
                       VelmarUiTest::MovingExpression(QStringLiteral("document.querySelector('%1')").arg(selector))))
        << qPrintable(id) << " never came to rest";
    const QVariantList box =
        RunJs(QStringLiteral("(function(){var r=document.querySelector('%1').getClientRects()[0];"
                             "return [r.left + r.width/2, r.top + r.height/2];})()")
                  .arg(selector))
            .toList();
    ASSERT_EQ(box.size(), 2) << qPrintable(id);
    QWidget* target = world->view->window()->webview()->webview()->focusProxy();
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(int(box[0].toDouble()), int(box[1].toDouble())));
}

// Where the view's load stands: what a page that never came needs.
QString LoadReport()
{
    QWebEnginePage* page = world->view->window()->webview()->webview()->page();
    return QStringLiteral("url: %1; ready state: %2; body: %3")
        .arg(page->url().toString(), RunJs("document.readyState").toString(),
             RunJs("document.body ? document.body.innerHTML.length : -1").toString());
}

// What the page shows, its page stack and the presses it saw: what a failed wait after a click needs.
QString PageReport()
{
    return QStringLiteral("shown: %1; stack: %2; presses: %3")
        .arg(Shown(), RunJs("thinsetup.stack().join('>')").toString(),
             RunJs("(window.presses||[]).join(', ')").toString());
}

// Once the page says it is shown, every web face that draws a visible text or icon of the drawer
// has loaded: nothing was drawn in a fallback face or as a missing-glyph box. Returns the texts
// whose face had not loaded.
QString UnloadedFaces()
{
    if (!WaitJs("thinsetup.shown()"))
        return QStringLiteral("the page never reported itself shown");
    return RunJs("(function(){var bad=[];var all=document.querySelectorAll('#drawer *');"
                 "function font(s){return s.fontStyle+' '+s.fontWeight+' '+s.fontSize+' '+s.fontFamily;}"
                 "for(var i=0;i<all.length;++i){var e=all[i];if(!e.getClientRects().length)continue;"
                 "var text='';for(var n=e.firstChild;n;n=n.nextSibling) if(n.nodeType===3) text+=n.textContent;"
                 "text=text.trim();if(text&&!document.fonts.check(font(getComputedStyle(e)),text)) bad.push(text);"
                 "var b=getComputedStyle(e,'::before');var icon=b.content.replace(/^\"|\"$/g,'');"
                 "if(b.content!=='none'&&icon&&!document.fonts.check(font(b),icon)) bad.push((e.id||e.className)+'::before');}"
                 "return bad.join(' | ');})()")
        .toString();
}

// Where the lines of the drawer's visible texts break: for each break, the text up to it and the
// text from it, as the characters' boxes show them.
QVariantList LineBreaks(const QString& selector)
{
    return RunJs(QStringLiteral(
                     "(function(){var out=[];var els=document.querySelectorAll('%1');var range=document.createRange();"
                     "for(var k=0;k<els.length;++k){var el=els[k];if(!el.getClientRects().length)continue;"
                     "var chars=[];var w=document.createTreeWalker(el,NodeFilter.SHOW_TEXT);"
                     "for(var n=w.nextNode();n;n=w.nextNode()){var t=n.textContent;"
                     "for(var i=0;i<t.length;++i){range.setStart(n,i);range.setEnd(n,i+1);var r=range.getClientRects();"
                     "chars.push({c:t[i],top:r.length&&r[0].width>0?r[0].top:null});}}"
                     "var text=chars.map(function(x){return x.c;}).join('');var last=null;"
                     "for(var j=0;j<chars.length;++j){if(chars[j].top===null)continue;"
                     "if(last!==null&&chars[j].top>last+2) out.push([text.slice(0,j),text.slice(j)]);last=chars[j].top;}}"
                     "return out;})()")
                     .arg(selector))
        .toList();
}

// A break the locale's language does not allow, or an empty text when every break is allowed:
// Korean breaks only between words, Chinese and Japanese never begin a line with closing
// punctuation, a small kana or a prolonged sound mark, nor end one with an opening bracket.
QString ForbiddenBreak(const QString& locale, const QVariantList& breaks)
{
    static const QString noStart = QStringLiteral("、。，．・：；？！ー”’）」』】〕〉》ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ々〜～%!),.:;?");
    static const QString noEnd = QStringLiteral("（「『【〔〈《“‘(");
    for (const QVariant& item : breaks) {
        const QString before = item.toList().value(0).toString();
        const QString after = item.toList().value(1).toString();
        if (before.isEmpty() || after.isEmpty())
            continue;
        const QChar last = before.back();
        const QChar first = after.front();
        const auto hangul = [](QChar c) { return c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3; };
        bool forbidden = false;
        if (locale == QLatin1String("ko_KR"))
            forbidden = hangul(last) && hangul(first);
        else
            forbidden = noStart.contains(first) || noEnd.contains(last);
        if (forbidden)
            return before.right(8) + QStringLiteral(" / ") + after.left(8);
    }
    return QString();
}

// The window as the user sees it: the page's change is painted first. Two animation frames later
// the page has handed its frame on, and the grab waits for that frame to reach the widget.
QImage GrabWindow()
{
    const int before = world->paints;
    RunJs("window.framePainted=false;"
          "requestAnimationFrame(function(){requestAnimationFrame(function(){window.framePainted=true;});})");
    EXPECT_TRUE(WaitJs("window.framePainted"));
    static_cast<void>(QTest::qWaitFor([before] { return world->paints > before; }, 3000));
    return world->view->window()->grab().toImage();
}

// The page as the user sees it once it has settled: drawn in its faces, the drawer slid in and
// any fade done.
void Screenshot(const QString& pageId, const QString& locale = QStringLiteral("en_US"))
{
    EXPECT_TRUE(WaitJs(VelmarUiTest::SettledExpression())) << qPrintable(pageId) << " never settled";
    const QImage image = GrabWindow();
    // The frameless page of this test, apart from the whole program's window that the interactive
    // tests capture under test-out/<locale>/.
    image.save(VelmarUiTest::PictureFile(qEnvironmentVariable("VELMAR_BINARY_DIR") + QStringLiteral("/test-out/page/") + locale,
                                         pageId));
}

// The drawer's elements that run past its right edge (a word too long for a line), which would
// bring a horizontal scroll bar.
QString PastTheEdge()
{
    return RunJs("(function(){var d=document.getElementById('drawer');if(d.scrollWidth<=d.clientWidth)return '';"
                 "var edge=d.getBoundingClientRect().left+d.clientWidth;var out=[];var all=d.querySelectorAll('*');"
                 "var range=document.createRange();for(var i=0;i<all.length;++i){range.selectNodeContents(all[i]);"
                 "var r=range.getBoundingClientRect();if(r.width>0&&r.right>edge+1)out.push(all[i].id||all[i].tagName);}"
                 "return 'scroll width '+d.scrollWidth+' of '+d.clientWidth+': '+out.join(', ');})()")
        .toString();
}

// The help icons of the options page that do not sit on the line of their label's last character.
QString HelpIconsApart()
{
    return RunJs("(function(){var out=[];[['label-autoupdate','explain-autoupdate'],"
                 "['label-share-hardware','explain-hardwarespecs']].forEach(function(p){"
                 "var w=document.createTreeWalker(document.getElementById(p[0]),NodeFilter.SHOW_TEXT);var last=null;"
                 "for(var n=w.nextNode();n;n=w.nextNode()) if(n.textContent.trim()) last=n;"
                 "if(!last){out.push(p[0]+' empty');return;}var t=last.textContent.replace(/\\s+$/,'');"
                 "var r=document.createRange();r.setStart(last,t.length-1);r.setEnd(last,t.length);"
                 "var rects=r.getClientRects();var c=rects[rects.length-1];"
                 "var i=document.getElementById(p[1]).getBoundingClientRect();"
                 "if(!(i.top<c.bottom&&i.bottom>c.top&&i.left>=c.right-1&&i.left<c.right+24))"
                 "out.push(p[1]+' at '+Math.round(i.left)+','+Math.round(i.top)+' after '+t.slice(-12)+' at '"
                 "+Math.round(c.right)+','+Math.round(c.top));});return out.join('; ');})()")
        .toString();
}

// A space after Chinese or Japanese punctuation, which carries its own room: the text around the
// first one, or an empty text.
QString SpaceAfterWidePunctuation(const QString& text)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("[\\x{3001}-\\x{3011}\\x{FF01}-\\x{FF0F}\\x{FF1A}-\\x{FF1F}] ")).match(text);
    return match.hasMatch() ? text.mid(std::max(0, match.capturedStart() - 8), 16) : QString();
}

// Every text of a locale's table as the page gets it, markup dropped and entities decoded.
QString LocaleText(const QString& locale)
{
    const ThinSetupWebSocketServerConfig config(nullptr, locale);
    QString text;
    const QJsonObject strings = config.localizedStrings();
    for (auto it = strings.begin(); it != strings.end(); ++it) {
        const QJsonArray parts = it.value().isArray() ? it.value().toArray() : QJsonArray { it.value() };
        for (const QJsonValue& part : parts)
            text += VelmarUiTest::ShownText(part.toString());
    }
    return text;
}

// The faces the page loads itself (its @font-face rules, regular weight), by family; the icon
// font draws only icons.
QHash<QString, QByteArray> PageFaces()
{
    QFile css(QStringLiteral(":/Resources/html/styles/open_sans.css"));
    EXPECT_TRUE(css.open(QIODevice::ReadOnly));
    QHash<QString, QByteArray> faces;
    auto it = QRegularExpression(QStringLiteral("@font-face \\{ font-family: '([^']+)'; font-weight: 400;[^}]*?url\\('([^']+)'\\)"))
                  .globalMatch(QString::fromUtf8(css.readAll()));
    while (it.hasNext()) {
        const QRegularExpressionMatch face = it.next();
        QFile file(QStringLiteral(":/Resources/html/styles/") + face.captured(2));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(face.captured(2));
        faces.insert(face.captured(1), file.readAll());
    }
    EXPECT_TRUE(faces.contains(QStringLiteral("Open Sans")) && faces.contains(QStringLiteral("Velmar Gothic")));
    return faces;
}

// The font-family lists of every element of the drawer that shows text of its own.
QStringList DrawerFamilies()
{
    return RunJs("(function(){var seen={};var all=document.querySelectorAll('#drawer *');"
                 "for(var i=0;i<all.length;++i){var e=all[i];var own=false;"
                 "for(var n=e.firstChild;n;n=n.nextSibling) if(n.nodeType===3&&n.textContent.trim()) own=true;"
                 "if(own&&e.getClientRects().length) seen[getComputedStyle(e).fontFamily]=1;}"
                 "return Object.keys(seen);})()")
        .toStringList();
}

// Each character of the shown title in the title's own font, each in a cell of its own above a
// cell of a character that no face has, ten to a row within the drawer: a character drawn as the missing-glyph box looks exactly
// like its neighbour. The title's text comes back afterwards.
void ExpectTitleDrawsItsCharacters()
{
    ASSERT_TRUE(WaitJs(QStringLiteral("!") + VelmarUiTest::MovingExpression(QStringLiteral("document.querySelector('#page-splash h1')"))));
    const QString title = RunJs("document.querySelector('#page-splash h1').textContent").toString();
    QStringList characters;
    for (const uint character : title.toUcs4()) {
        if (!QChar::isSpace(character) && !characters.contains(QString::fromUcs4(&character, 1)))
            characters << QString::fromUcs4(&character, 1);
    }
    ASSERT_FALSE(characters.isEmpty());
    const QVariantList cells =
        RunJs(QStringLiteral("(function(h,chars,none){h.dataset.saved=h.innerHTML;h.innerHTML='';"
                             "h.style.position='relative';h.style.height=(Math.ceil(chars.length/10)*76)+'px';var boxes=[];"
                             "chars.forEach(function(c,i){[c,none].forEach(function(t,row){var d=document.createElement('span');"
                             "d.textContent=t;d.style.cssText='position:absolute;overflow:hidden;width:30px;height:36px;"
                             "line-height:36px;left:'+(i%10*32)+'px;top:'+(Math.floor(i/10)*76+row*38)+'px';h.appendChild(d);});});"
                             "var spans=h.querySelectorAll('span');for(var i=0;i<spans.length;++i){"
                             "var r=spans[i].getBoundingClientRect();boxes.push([r.left,r.top,r.width,r.height]);}"
                             "return boxes;})(document.querySelector('#page-splash h1'),%1,'%2')")
                  .arg(QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(characters)).toJson(QJsonDocument::Compact)))
                  .arg(VelmarUiTest::NoGlyph()))
            .toList();
    // The cells' faces load once the cells are laid out; until then the page draws no text.
    RunJs("window.fontsReady=false;document.fonts.ready.then(function(){window.fontsReady=true;});");
    ASSERT_TRUE(WaitJs("window.fontsReady"));
    const QImage window = GrabWindow();
    RunJs("(function(h){h.innerHTML=h.dataset.saved;h.style.position='';h.style.height='';})"
          "(document.querySelector('#page-splash h1'))");
    ASSERT_EQ(cells.size(), characters.size() * 2);
    const QPoint page = world->view->window()->webview()->webview()->mapTo(world->view->window(), QPoint(0, 0));
    const auto cell = [&](int index) {
        const QVariantList box = cells[index].toList();
        return window.copy(QRect(page + QPoint(qRound(box[0].toDouble()), qRound(box[1].toDouble())),
                                 QSize(qRound(box[2].toDouble()), qRound(box[3].toDouble()))));
    };
    for (int i = 0; i < characters.size(); ++i)
        EXPECT_FALSE(VelmarUiTest::SamePixels(cell(2 * i), cell(2 * i + 1))) << qPrintable(characters[i]) << " of " << qPrintable(title);
}

ThinSetupInstallArgumentsWaitInfo WaitInfo(bool fresh, bool licence)
{
    ThinSetupInstallArgumentsWaitInfo info;
    info.install = fresh;
    info.eulaAcceptanceRequired = licence;
    info.defaultArguments.installFolder = QStringLiteral("/opt/Games/Velmar");
    info.defaultArguments.desktopShortcut = true;
    info.defaultArguments.startMenuShortcut = false;
    info.defaultArguments.autostart = true;
    info.defaultArguments.keepGamesUpToDate = false;
    info.defaultArguments.telemetryOptOut = true;
    info.defaultArguments.betaOptIn = false;
    return info;
}

class PageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        initSetupResources();
        VelmarUiTest::InitToolkit();
        registerThinSetupMetaTypes();
        world = new World;
        InstallTranslator(QStringLiteral("en_US"));
        const QString licence = world->dir.filePath(QStringLiteral("eula.html"));
        QFile file(licence);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<html><body><p id='terms'>Terms</p><a id='legal' href='https://legal.example.test/terms'>legal</a>"
                   "<script>parent.document.body.setAttribute('data-owned','1');</script></body></html>");
        file.close();
        world->flow.setLicence(licence);

        // A text table beside the program overrides the built-in one: markup outside the page's
        // allow-list and extra markers, as a planted file could bring them.
        const QString overrides = QCoreApplication::applicationDirPath() + QStringLiteral("/Resources/lang");
        ASSERT_TRUE(QDir().mkpath(overrides));
        QFile table(overrides + QStringLiteral("/ThinSetupStrings_en_US.xml"));
        ASSERT_TRUE(table.open(QIODevice::WriteOnly));
        table.write(R"xml(<?xml version="1.0" encoding="UTF-8"?>
<locStrings locale="en_US">
  <locString Key="velmar_installer_welcome">Hi&lt;img src="x" onerror="document.body.setAttribute('data-owned','img')"&gt;&lt;script&gt;document.body.setAttribute('data-owned','script')&lt;/script&gt;&lt;b class="x" onclick="alert(1)"&gt;bold&lt;/b&gt;&lt;a href="javascript:alert(1)"&gt;js&lt;/a&gt;</locString>
  <locString Key="test_markers">a%1b%2c%0d%e</locString>
  <locString Key="velmar_installer_did_you_know_fact_2">Second fact beside the program</locString>
  <locString Key="velmar_installer_did_you_know_fact_1">First fact beside the program</locString>
</locStrings>
)xml");
        table.close();

        world->view = std::make_unique<ThinSetupViewController>(nullptr, &world->flow);
        world->uiThread.start();
        world->controller = new ThinSetupUIController(world->view.get(), nullptr, nullptr);
        world->controller->moveToThread(&world->uiThread);
        QMetaObject::invokeMethod(world->controller, "startThinSetupUIController", Qt::QueuedConnection);
        using UI = ThinSetupUIController;
        using Flow = IThinSetupController;
        const auto queued = Qt::QueuedConnection;
        UI* ui = world->controller;
        Flow* flow = &world->flow;
        QObject::connect(flow, &Flow::waitingForInstallArguments, ui, &UI::onRequestInstallArguments, queued);
        QObject::connect(flow, &Flow::installProgressUpdated, ui, &UI::onReceivedInstallationProgress, queued);
        QObject::connect(flow, &Flow::ThinSetupController_error, ui, &UI::ThinSetupUIController_error, queued);
        QObject::connect(flow, &Flow::retryThinSetup, ui, &UI::retryThinSetup, queued);
        QObject::connect(ui, &UI::inputAvailableForInstallArguments, flow, &Flow::provideInputInstallArguments, queued);
        QObject::connect(ui, &UI::inputAvailableForUpdateArguments, flow, &Flow::provideInputUpdateArguments, queued);
        QObject::connect(ui, &UI::inputAvailableUserRetry, flow, &Flow::provideInputUserRetry, queued);
        QObject::connect(ui, &UI::inputAvailableUserCancel, flow, &Flow::provideInputUserCancel, queued);
        QObject::connect(world->view.get(), &ThinSetupViewController::verifyUserCanceledThinSetup, ui,
                         &UI::displayCancellationWarning, queued);

        world->sockets = new LocaleSwitch(ui, QStringLiteral("en_US"));
        Velmar::LocalHost::startWebSocketServer(world->sockets);
        Velmar::Sdk::LocalHost::startLocalHostServer(
            new LocalHost::ThinSetupLocalHostServiceConfig(nullptr, nullptr, flow), false);
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(QTest::qWaitFor([] { return Velmar::Sdk::LocalHost::listeningPort() != 0; }, 10000))
            << "the local server took no port in " << clock.elapsed() << " ms";
        const qint64 listening = clock.elapsed();
        world->view->showMainWindow(
            QStringLiteral("http://127.0.0.1:%1/static/thinsetup/").arg(Velmar::Sdk::LocalHost::listeningPort()));
        // The first load starts the page's renderer process, which on a busy machine takes longer
        // than anything a case waits for afterwards: the page is awaited once it has loaded.
        // (A load the next one replaces ends unsuccessfully: one that succeeded is awaited.)
        QSignalSpy loaded(world->view->window()->webview()->webview(), &QWebEngineView::loadFinished);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return std::any_of(loaded.begin(), loaded.end(), [](const QList<QVariant>& ok) { return ok.first().toBool(); }); },
            60000))
            << "the first page did not load in " << clock.elapsed() - listening << " ms (" << loaded.count()
            << " loads ended); " << qPrintable(LoadReport());
        const qint64 loadedAt = clock.elapsed() - listening;
        ASSERT_TRUE(WaitJs(QStringLiteral("document.getElementById('page-starting') && "
                                          "getComputedStyle(document.getElementById('page-starting')).display==='block'")))
            << "the starting page did not show in " << clock.elapsed() - listening << " ms (the server listened after "
            << listening << " ms, the page loaded after " << loadedAt << " ms); " << qPrintable(LoadReport());
        world->view->window()->webview()->webview()->focusProxy()->installEventFilter(new PaintCounter(world->view.get()));
    }

    // The window and its page go while the application stands; the controller's thread first, as
    // it may still call the window.
    static void TearDownTestSuite()
    {
        world->uiThread.quit();
        world->uiThread.wait();
        world->view.reset();
        QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/Resources")).removeRecursively();
    }

    // Every test begins on the starting screen: the warning and a retry lead back there.
    void SetUp() override
    {
        emit world->controller->displayCancellationWarning();
        ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-cancellation-warning"); }, 10000));
        emit world->flow.retryThinSetup();
        ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-starting"); }, 10000));
        world->flow.installs.clear();
        world->flow.updates.clear();
    }
};

TEST_F(PageTest, FreshInstallSplashOptionsLicenceAndInstall)
{
    emit world->flow.waitingForInstallArguments(WaitInfo(true, false));
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-splash"); }, 10000));
    EXPECT_EQ(RunJs("document.documentElement.lang").toString(), QStringLiteral("en-US"));
    const QString splash = RunJs("document.getElementById('page-splash').innerText").toString();
    EXPECT_TRUE(splash.contains("Velmar")) << qPrintable(splash);
    EXPECT_FALSE(splash.contains("velmar_installer_")) << qPrintable(splash);
    Screenshot("page-splash");
    // The title of the table beside the program is one long word: it wraps within the drawer.
    EXPECT_EQ(PastTheEdge().toStdString(), "");
    // Without branding the default background video plays, through a media-source buffer.
    EXPECT_TRUE(RunJs("MediaSource.isTypeSupported('video/webm; codecs=\"vp8\"')").toBool());
    EXPECT_TRUE(WaitJs("document.getElementById('bg-video').currentTime > 0.2"));
    EXPECT_TRUE(RunJs("document.getElementById('bg-video').src.indexOf('blob:') === 0").toBool());
    EXPECT_FALSE(RunJs("document.body.classList.contains('branded')").toBool());

    Click("splash-begin");
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-installoptions"); }, 10000));
    Screenshot("page-installoptions");
    EXPECT_EQ(RunJs("document.getElementById('install-folder').textContent").toString(), QStringLiteral("/opt/Games/Velmar"));
    // The boxes from the message: share = not telemetryOptOut, updates from keepGamesUpToDate.
    const QVariantList boxes = RunJs("['option-desktop-shortcut','option-menu-shortcut','option-autostart','option-autoupdate',"
                                     "'option-share-hardware','option-beta','option-accept-eula']"
                                     ".map(function(id){return document.getElementById(id).checked;})")
                                   .toList();
    ASSERT_EQ(boxes.size(), 7);
    const std::vector<bool> expected = { true, false, true, false, false, false, false };
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(boxes[i].toBool(), expected[size_t(i)]) << i;
    EXPECT_TRUE(RunJs("document.getElementById('options-install').classList.contains('disabled')").toBool());

    // A click on the install button without the licence ticked gives the flow nothing.
    Click("options-install");
    Click("option-menu-shortcut");
    // The folder picker, answered by keys; the refresh of the page keeps the user's ticks.
    const QString games = world->dir.path() + QStringLiteral("/Games");
    ASSERT_TRUE(QDir().mkpath(games));
    VelmarUiTest::AnswerFolderDialog(games);
    Click("browse-folder");
    const QString chosen = QDir::toNativeSeparators(games) + QDir::separator() + QStringLiteral("Velmar");
    ASSERT_TRUE(WaitJs(QStringLiteral("document.getElementById('install-folder').textContent===%1")
                           .arg(QString::fromUtf8(QJsonDocument(QJsonArray { chosen }).toJson(QJsonDocument::Compact)).mid(1).chopped(1))));
    EXPECT_FALSE(RunJs("document.getElementById('browse-folder').classList.contains('disabled')").toBool());
    EXPECT_TRUE(RunJs("document.getElementById('option-menu-shortcut').checked").toBool());
    EXPECT_TRUE(RunJs("document.getElementById('option-desktop-shortcut').checked").toBool());

    // The licence from its local page: accept ticks the box, pops back and enables install.
    Click("#label-accept-eula a");
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-eula"); }, 10000));
    EXPECT_TRUE(Visible("eula-back"));
    EXPECT_FALSE(Visible("eula-decline"));
    ASSERT_TRUE(WaitJs("document.getElementById('eula-frame').contentDocument && "
                       "document.getElementById('eula-frame').contentDocument.getElementById('terms')"));
    // The licence's own script does not run in its frame.
    EXPECT_FALSE(RunJs("document.body.hasAttribute('data-owned')").toBool());
    Screenshot("page-eula");
    Click("eula-accept");
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-installoptions"); }, 10000));
    EXPECT_TRUE(RunJs("document.getElementById('option-accept-eula').checked").toBool());
    EXPECT_FALSE(RunJs("document.getElementById('options-install').classList.contains('disabled')").toBool());
    EXPECT_TRUE(world->flow.updates.empty());

    Click("options-install");
    ASSERT_TRUE(QTest::qWaitFor([] { return world->flow.installs.size() == 1; }, 10000)) << qPrintable(PageReport());
    EXPECT_EQ(world->flow.installs.size(), 1u);
    const ThinSetupInstallArguments& sent = world->flow.installs[0];
    EXPECT_EQ(sent.installFolder, chosen);
    EXPECT_TRUE(sent.desktopShortcut && sent.startMenuShortcut && sent.autostart);
    EXPECT_TRUE(sent.telemetryOptOut);
    EXPECT_FALSE(sent.keepGamesUpToDate || sent.keepClientUpToDate || sent.betaOptIn);

    // Progress: the bar follows the flow; the first fact shows. The page's clock for the facts is
    // the test's: the rotation's timer is kept here and fired by hand.
    RunJs("window.factTimers=[];window.setInterval=function(f,ms){window.factTimers.push({f:f,ms:ms});"
          "return window.factTimers.length;};");
    ThinSetupInstallationProgress progress;
    progress.state = 1;
    progress.progressType = 2;
    progress.value = 42.0f;
    emit world->flow.installProgressUpdated(progress);
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-install-progress"); }, 10000));
    ASSERT_TRUE(WaitJs("document.getElementById('progress-bar').style.width==='42%'"));
    ASSERT_TRUE(WaitJs("document.getElementById('fact-text').textContent.length > 0"));
    // The facts of the table beside the program replace the built-in ones, in their numbers' order.
    EXPECT_EQ(RunJs("document.getElementById('fact-text').textContent").toString(),
              QStringLiteral("First fact beside the program"));
    Screenshot("page-install-progress");
    ASSERT_EQ(RunJs("window.factTimers.length").toInt(), 1);
    EXPECT_EQ(RunJs("window.factTimers[0].ms").toInt(), 10000);
    // Ten seconds on, the next fact; after the last, the first again.
    const QVariantList facts = RunJs("thinsetup.facts()").toList();
    ASSERT_GE(facts.size(), 2);
    EXPECT_EQ(facts[1].toString(), QStringLiteral("Second fact beside the program"));
    for (int tick = 1; tick <= facts.size(); ++tick) {
        RunJs("window.factTimers[0].f()");
        const QString fact = facts[tick % facts.size()].toString();
        EXPECT_TRUE(WaitJs(QStringLiteral("document.getElementById('fact-text').textContent===%1")
                               .arg(QString::fromUtf8(QJsonDocument(QJsonArray { fact }).toJson(QJsonDocument::Compact)).mid(1).chopped(1))))
            << tick;
    }
}

// A long install path wraps after its separators or at its spaces, never inside a folder's name,
// and the link beside it stays whole; the licence box's note says why Continue waits.
TEST_F(PageTest, LongPathWrapsAtItsSeparatorsAndTheLinkStaysWhole)
{
    ThinSetupInstallArgumentsWaitInfo info = WaitInfo(true, false);
    info.defaultArguments.installFolder =
        QStringLiteral("/opt/Games/VelmarEntertainmentGamesLibrary/VelmarClientInstallationFolder/Program Files (x86)/Velmar");
    emit world->flow.waitingForInstallArguments(info);
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-splash"); }, 10000));
    Click("splash-begin");
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-installoptions"); }, 10000));
    ASSERT_TRUE(WaitJs("thinsetup.shown()"));
    EXPECT_EQ(RunJs("document.getElementById('install-folder').textContent").toString(), info.defaultArguments.installFolder);
    const QVariantList breaks = LineBreaks(QStringLiteral("#install-folder"));
    EXPECT_FALSE(breaks.isEmpty());
    for (const QVariant& item : breaks) {
        const QString before = item.toList().value(0).toString();
        const QString after = item.toList().value(1).toString();
        EXPECT_TRUE(before.endsWith(QLatin1Char('/')) || before.endsWith(QLatin1Char(' ')) || after.startsWith(QLatin1Char(' ')))
            << qPrintable(before.right(12)) << " / " << qPrintable(after.left(12));
    }
    EXPECT_TRUE(LineBreaks(QStringLiteral("#browse-folder")).isEmpty());
    EXPECT_EQ(RunJs("document.getElementById('browse-folder').getClientRects().length").toInt(), 1);
    // The disabled button's note, which goes with the ticked box.
    EXPECT_TRUE(Visible("options-install-hint"));
    EXPECT_EQ(RunJs("document.getElementById('options-install-hint').textContent").toString(),
              QStringLiteral("Please read the End User License Agreement and accept it to continue."));
    Click("option-accept-eula");
    ASSERT_TRUE(WaitJs("!document.getElementById('options-install').classList.contains('disabled')"));
    EXPECT_FALSE(Visible("options-install-hint"));
    // A help icon follows its label's last word, also when the label wraps.
    EXPECT_EQ(HelpIconsApart().toStdString(), "");
}

// The update licence hides Back and its accept sends the choice; then the error page's flags.
TEST_F(PageTest, UpdateLicenceThenErrorPageFlags)
{
    emit world->flow.waitingForInstallArguments(WaitInfo(false, true));
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-mandatoryupdateoptions"); }, 10000));
    Screenshot("page-mandatoryupdateoptions");
    Click("update-once");
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-eula"); }, 10000));
    EXPECT_FALSE(Visible("eula-back"));
    EXPECT_TRUE(Visible("eula-decline"));
    // Declining leads back to the three choices and gives the flow nothing yet.
    Click("eula-decline");
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-mandatoryupdateoptions"); }, 10000));
    EXPECT_TRUE(world->flow.updates.empty());
    Click("update-once");
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-eula"); }, 10000));
    Click("eula-accept");
    ASSERT_TRUE(QTest::qWaitFor([] { return world->flow.updates.size() == 1; }, 10000)) << qPrintable(PageReport());
    EXPECT_TRUE(world->flow.updates[0].acceptUpdate);
    EXPECT_FALSE(world->flow.updates[0].autoUpdate);

    // The error page follows its flags: a cancelled elevation shows neither help nor retry.
    emit world->controller->displayCancellationWarning();
    emit world->flow.retryThinSetup();
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-starting"); }, 10000));
    ThinSetupError cancelled(ThinSetupError::kLaunchExecutableFailedUserCanceled);
    emit world->flow.ThinSetupController_error(cancelled);
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-error"); }, 10000));
    Screenshot("page-error");
    const QString text = RunJs("document.getElementById('page-error').innerText").toString();
    EXPECT_FALSE(text.contains("velmar_installer_") || text.contains("kairo_client_")) << qPrintable(text);
    EXPECT_FALSE(Visible("error-details"));
    EXPECT_FALSE(Visible("error-retry"));
    EXPECT_FALSE(Visible("error-launch-offline"));
    EXPECT_EQ(RunJs("document.getElementById('error-title').textContent").toString(),
              QCoreApplication::translate("ThinSetupUIController", "velmar_installer_error_uac_title"));

    // A retryable download error shows retry and the help block; retry goes back through the flow.
    emit world->flow.retryThinSetup();
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-starting"); }, 10000));
    ThinSetupError download(ThinSetupError::kDownloadError);
    download.retryable = 1;
    emit world->flow.ThinSetupController_error(download);
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-error"); }, 10000));
    ASSERT_TRUE(WaitJs("getComputedStyle(document.getElementById('error-retry')).display!=='none'"));
    EXPECT_TRUE(Visible("error-details"));
    EXPECT_FALSE(Visible("error-launch-offline"));
    // The help link of the details block opens through the program.
    std::vector<QByteArray> opened;
    Velmar::Services::PlatformService::setUrlHandOverForTesting([&opened](const QByteArray& url) {
        opened.push_back(url);
        return true;
    });
    Click("#error-details a");
    const bool handed = QTest::qWaitFor([&opened] { return !opened.empty(); }, 10000);
    Velmar::Services::PlatformService::setUrlHandOverForTesting({});
    ASSERT_TRUE(handed);
    EXPECT_EQ(opened[0], "https://help.velmar.com/installer");
    EXPECT_EQ(Shown(), QStringLiteral("page-error"));
    Click("error-retry");
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-starting"); }, 10000));
}

// The page's texts: the translation function's markers, the allow-list of markup, and links that
// open through the program.
TEST_F(PageTest, TextsTranslationMarkupAndLinks)
{
    const struct {
        const char* script;
        const char* expected;
    } cases[] = {
        { "thinsetup.translate('test_markers', 'X')", "aXb%1c%d%e" },
        { "thinsetup.translate('test_markers', 'X', 'Y')", "aXbYc%d%e" },
        { "thinsetup.translate('test_markers')", "a%1b%2c%d%e" },
        { "thinsetup.translate('velmar_installer_welcome_message_branded', 'Game')", "Install Velmar to play Game." },
        { "thinsetup.translate('VELMAR_INSTALLER_WELCOME_MESSAGE_BRANDED')", "Install Velmar to play %1." },
        { "thinsetup.translate('velmar_installer_error_process_description', 'x')",
          "Please close the following program and try again: %" },
        { "thinsetup.translate('no_such_key', 'x')", "no_such_key" },
    };
    for (const auto& row : cases)
        EXPECT_EQ(RunJs(QString::fromLatin1(row.script)).toString(), QString::fromUtf8(row.expected)) << row.script;
    // The link in the learn-more text carries the about page and opens through the program.
    EXPECT_TRUE(RunJs("document.querySelector('#learn-more a').getAttribute('href')").toString().startsWith("https://"));

    // A text with markup outside the allow-list shows it as text and runs nothing; allowed tags
    // keep only their allowed attributes, and a script address never becomes a link.
    emit world->flow.waitingForInstallArguments(WaitInfo(true, false));
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-splash"); }, 10000));
    const QString heading = RunJs("document.querySelector('#page-splash h1').innerText").toString();
    EXPECT_TRUE(heading.contains("<img src=\"x\"")) << qPrintable(heading);
    EXPECT_TRUE(heading.contains("<script>")) << qPrintable(heading);
    EXPECT_EQ(RunJs("document.querySelectorAll('#page-splash h1 img, #page-splash h1 script').length").toInt(), 0);
    EXPECT_EQ(RunJs("document.querySelector('#page-splash h1 b').getAttribute('onclick')"), QVariant());
    EXPECT_EQ(RunJs("document.querySelector('#page-splash h1 b').className").toString(), QStringLiteral("x"));
    EXPECT_EQ(RunJs("document.querySelector('#page-splash h1 a').getAttribute('href')").toString(), QStringLiteral("#"));
    EXPECT_FALSE(RunJs("document.body.hasAttribute('data-owned')").toBool());

    // Links in the texts go to the program as "action-open-external-url", which hands them over.
    std::vector<QByteArray> opened;
    Velmar::Services::PlatformService::setUrlHandOverForTesting([&opened](const QByteArray& url) {
        opened.push_back(url);
        return true;
    });
    Click("#learn-more a");
    const bool handed = QTest::qWaitFor([&opened] { return !opened.empty(); }, 10000);
    Velmar::Services::PlatformService::setUrlHandOverForTesting({});
    ASSERT_TRUE(handed);
    EXPECT_EQ(opened[0], "https://www.velmar.com/about");
    EXPECT_EQ(Shown(), QStringLiteral("page-splash"));
}

// The icon font's four files each draw every icon the style sheets name, and the page loads it.
TEST_F(PageTest, IconFontDrawsEveryIconThePageNames)
{
    QFile css(QStringLiteral(":/Resources/html/styles/wtk.css"));
    ASSERT_TRUE(css.open(QIODevice::ReadOnly));
    std::vector<uint> icons;
    auto it = QRegularExpression(QStringLiteral("content:\\s*\"\\\\(e[0-9a-f]{3})\"")).globalMatch(QString::fromUtf8(css.readAll()));
    while (it.hasNext())
        icons.push_back(it.next().captured(1).toUInt(nullptr, 16));
    ASSERT_EQ(icons.size(), 4u);
    QString text;
    for (uint icon : icons)
        text += QChar(icon);

    const QString fonts = QStringLiteral(":/Resources/html/styles/fonts/velmar-icons.");
    for (const char* format : { "ttf", "woff", "woff2" }) {
        QFile file(fonts + QLatin1String(format));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << format;
        const QRawFont font(file.readAll(), 16);
        ASSERT_TRUE(font.isValid()) << format;
        EXPECT_EQ(font.familyName(), QStringLiteral("Velmar Icons")) << format;
        const QVector<quint32> glyphs = font.glyphIndexesForString(text);
        ASSERT_EQ(glyphs.size(), int(icons.size())) << format;
        for (int i = 0; i < glyphs.size(); ++i) {
            EXPECT_TRUE(font.supportsCharacter(icons[size_t(i)])) << format << " " << std::hex << icons[size_t(i)];
            EXPECT_NE(glyphs[i], 0u) << format << " " << std::hex << icons[size_t(i)];
            EXPECT_FALSE(font.pathForGlyph(glyphs[i]).isEmpty()) << format << " " << std::hex << icons[size_t(i)];
        }
    }
    QFile svg(fonts + QStringLiteral("svg"));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&svg);
    QString drawn;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("glyph")
            && !xml.attributes().value(QLatin1String("d")).isEmpty())
            drawn += xml.attributes().value(QLatin1String("unicode")).toString();
    }
    EXPECT_FALSE(xml.hasError()) << qPrintable(xml.errorString());
    for (const QChar icon : text)
        EXPECT_TRUE(drawn.contains(icon)) << std::hex << icon.unicode();

    // In the page: the face loads, and the icons draw with it, not with a fallback's empty box.
    RunJs(QStringLiteral("document.fonts.load('16px \"Velmar Icons\"', %1).then(function(faces){"
                         "window.iconFaces=faces.map(function(f){return f.status;}).join(',');});")
              .arg(QString::fromUtf8(QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact)).mid(1).chopped(1)));
    ASSERT_TRUE(WaitJs("window.iconFaces!==undefined"));
    EXPECT_EQ(RunJs("window.iconFaces").toString(), QStringLiteral("loaded"));
    EXPECT_TRUE(RunJs("document.fonts.check('16px \"Velmar Icons\"', '\\ue001\\ue002\\ue003\\ue004')").toBool());
    EXPECT_TRUE(RunJs("getComputedStyle(document.querySelector('.warning-icon'), '::before').fontFamily")
                    .toString()
                    .contains("Velmar Icons"));
}

// Every locale's splash, options, error and update pages show only translated texts, in faces that draw
// every character of the locale's texts; one locale of each script shows its title's characters,
// not missing-glyph boxes. The locale's strings reach the open page as on connect, and the
// program's own texts come from its translator.
TEST_F(PageTest, EveryLocaleShowsItsTextsOnSplashOptionsErrorAndUpdate)
{
    const QStringList scripts = { "en_US", "ru_RU", "ja_JP", "ko_KR", "zh_TW", "th_TH" };
    const QHash<QString, QByteArray> faces = PageFaces();
    const QStringList locales = { "da_DK", "de_DE", "en_US", "es_ES", "es_MX", "fi_FI", "fr_CA",
                                  "fr_FR", "it_IT", "ja_JP", "ko_KR", "nl_NL", "no_NO", "pl_PL",
                                  "pt_BR", "ru_RU", "sv_SE", "th_TH", "zh_TW" };
    const auto rawKeys = [] {
        return RunJs("(function(){var t=document.getElementById('drawer').innerText;"
                     "return /velmar_installer_|kairo_client_/.test(t) ? t : '';})()")
            .toString();
    };
    for (const QString& locale : locales) {
        SCOPED_TRACE(qPrintable(locale));
        InstallTranslator(locale);
        world->sockets->pushStrings(locale);
        // The page's language is the locale's full tag: zh-TW draws Traditional Chinese glyphs.
        const QString lang = QString(locale).replace(QLatin1Char('_'), QLatin1Char('-'));
        ASSERT_TRUE(WaitJs(QStringLiteral("document.documentElement.lang==='%1'").arg(lang)));

        const QString text = LocaleText(locale);
        ASSERT_FALSE(text.isEmpty());
        // Chinese and Japanese punctuation takes no space after it, in the tables or where the
        // page joins two texts.
        const bool wide = locale == QLatin1String("ja_JP") || locale == QLatin1String("zh_TW");
        if (wide)
            EXPECT_EQ(SpaceAfterWidePunctuation(text).toStdString(), "");
        QStringList families;
        const auto noteFamilies = [&families, &locale, wide] {
            EXPECT_EQ(UnloadedFaces().toStdString(), "");
            EXPECT_EQ(PastTheEdge().toStdString(), "");
            if (wide)
                EXPECT_EQ(SpaceAfterWidePunctuation(RunJs("document.getElementById('drawer').innerText").toString()).toStdString(), "");
            for (const QString& list : DrawerFamilies()) {
                if (!families.contains(list))
                    families << list;
            }
            // The languages whose words a line may split only where the language allows.
            if (locale == QLatin1String("ko_KR") || locale == QLatin1String("ja_JP") || locale == QLatin1String("zh_TW")) {
                const QVariantList breaks = LineBreaks(QStringLiteral("#drawer p, #drawer h1, #drawer label, #drawer .command"));
                EXPECT_EQ(ForbiddenBreak(locale, breaks).toStdString(), "") << breaks.size() << " breaks";
            }
        };

        emit world->flow.waitingForInstallArguments(WaitInfo(true, false));
        ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-splash"); }, 10000));
        EXPECT_EQ(rawKeys(), QString());
        Screenshot("page-splash", locale);
        noteFamilies();
        if (scripts.contains(locale))
            ExpectTitleDrawsItsCharacters();

        Click("splash-begin");
        ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-installoptions"); }, 10000));
        EXPECT_EQ(rawKeys(), QString());
        Screenshot("page-installoptions", locale);
        noteFamilies();
        EXPECT_EQ(HelpIconsApart().toStdString(), "");

        ThinSetupError download(ThinSetupError::kDownloadError);
        download.retryable = 1;
        emit world->flow.ThinSetupController_error(download);
        ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-error"); }, 10000));
        ASSERT_TRUE(Visible("error-details"));
        EXPECT_EQ(rawKeys(), QString());
        EXPECT_EQ(RunJs("document.getElementById('error-title').textContent").toString(),
                  QCoreApplication::translate("ThinSetupUIController", "velmar_installer_error_title"));
        Screenshot("page-error", locale);
        noteFamilies();

        // The update's three choices, the page with the most text of its own.
        emit world->controller->displayCancellationWarning();
        ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-cancellation-warning"); }, 10000));
        emit world->flow.retryThinSetup();
        ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-starting"); }, 10000));
        emit world->flow.waitingForInstallArguments(WaitInfo(false, true));
        ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-mandatoryupdateoptions"); }, 10000));
        EXPECT_EQ(rawKeys(), QString());
        // The release-notes link is the page's own text, not a string key's: it follows the locale too.
        const QString releaseNotes = RunJs("document.getElementById('release-notes').textContent").toString();
        EXPECT_FALSE(releaseNotes.isEmpty()) << qPrintable(locale);
        EXPECT_EQ(releaseNotes == QLatin1String("Release notes"), locale == QLatin1String("en_US")) << qPrintable(locale);
        Screenshot("page-mandatoryupdateoptions", locale);
        noteFamilies();

        // Each font list that the page's texts take draws every character of the locale.
        EXPECT_FALSE(families.isEmpty());
        for (const QString& list : families) {
            const VelmarUiTest::Coverage coverage = VelmarUiTest::CoverageOf(list, text, faces);
            EXPECT_EQ(coverage.absent.join(QStringLiteral(", ")).toStdString(), "") << qPrintable(list);
            EXPECT_EQ(coverage.uncovered.toStdString(), "") << qPrintable(list);
        }

        emit world->controller->displayCancellationWarning();
        ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-cancellation-warning"); }, 10000));
        emit world->flow.retryThinSetup();
        ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-starting"); }, 10000));
    }
    InstallTranslator(QStringLiteral("en_US"));
    world->sockets->pushStrings(QStringLiteral("en_US"));
    ASSERT_TRUE(WaitJs("document.documentElement.lang==='en-US'"));
}

// A branding given only for "default" applies in any locale, here German after a reload of the
// page, which also leaves the web engine a page to tear down at exit.
TEST_F(PageTest, DefaultOnlyBrandingAppliesInGerman)
{
    ThinSetupConfig branding;
    branding.found = true;
    branding.config = QJsonObject { { QStringLiteral("default"),
                                      QJsonObject { { QStringLiteral("logo"), QStringLiteral("images/footer_logo.svg") },
                                                    { QStringLiteral("title"), QStringLiteral("Ardent Skies") } } } };
    QMetaObject::invokeMethod(
        world->controller, [branding] { world->controller->onReceivedBrandingConfiguration(branding); },
        Qt::BlockingQueuedConnection);
    InstallTranslator(QStringLiteral("de_DE"));
    world->sockets->setLocaleOnConnect(QStringLiteral("de_DE"));
    world->view->window()->webview()->webview()->page()->triggerAction(QWebEnginePage::Reload);
    ASSERT_TRUE(WaitJs("document.documentElement.lang==='de-DE' && document.body.classList.contains('branded')"));
    emit world->flow.waitingForInstallArguments(WaitInfo(true, false));
    ASSERT_TRUE(QTest::qWaitFor([] { return Shown() == QLatin1String("page-splash"); }, 10000));
    EXPECT_EQ(RunJs("document.getElementById('welcome-text').textContent").toString(),
              QStringLiteral("Installieren Sie Velmar, um Ardent Skies zu spielen."));
    EXPECT_EQ(RunJs("getComputedStyle(document.getElementById('branding-logo')).display").toString(), QStringLiteral("block"));
    EXPECT_TRUE(RunJs("document.getElementById('branding-logo').src").toString().endsWith("/static/thinsetup/images/footer_logo.svg"));
    EXPECT_TRUE(RunJs("document.getElementById('starting-spinner').src").toString().endsWith("spinner_light.svg"));
    // No movie in the branding: the default one still plays behind it.
    EXPECT_TRUE(WaitJs("document.getElementById('bg-video').currentTime > 0.2"));
    InstallTranslator(QStringLiteral("en_US"));
    world->sockets->setLocaleOnConnect(QString());
}

} // namespace
