#pragma once
// Reading a web page from a test: a script's value, once the page answers.

#include <QString>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>

#include <memory>
#include <utility>

namespace VelmarUiTest {

// The value of `script` in `page`, waited for at most `timeoutMs`. Unanswered, it reads as an
// invalid value: callers poll, or compare it with what they expect.
inline QVariant RunJs(QWebEnginePage* page, const QString& script, int timeoutMs = 15000)
{
    auto result = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
    page->runJavaScript(script, [result](const QVariant& value) { *result = {true, value}; });
    (void)!QTest::qWaitFor([&] { return result->first; }, timeoutMs);
    return result->second;
}

} // namespace VelmarUiTest
