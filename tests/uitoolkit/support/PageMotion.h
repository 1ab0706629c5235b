#pragma once
// Whether a web page is still moving, for a test that clicks or photographs it.

#include <QString>

namespace VelmarUiTest {

// A script whose value is whether something on the page is still moving toward where it rests: a
// transition or a finite animation that has not finished (the installer's drawer slides in a
// second after the first page shows, and later on a loaded machine), of the element that
// `element` (a script's expression) names or of a box around it, or of any element when it names
// none ("null"), leaving out the elements within a box that the selector `except` names (a script's
// string, or "null" for none). Endless animations (spinners, the busy bar) never rest.
inline QString MovingExpression(const QString& element, const QString& except = QStringLiteral("null"))
{
    return QStringLiteral("(function(e,x){if(!document.getAnimations)return false;"
                          "return document.getAnimations().some(function(a){"
                          "var t=a.effect&&a.effect.target;"
                          "return a.playState==='running'&&t&&(!e||t===e||t.contains(e))&&!(x&&t.closest(x))"
                          "&&a.effect.getComputedTiming().endTime!==Infinity;});})(%1,%2)")
        .arg(element, except);
}

// A script whose value is whether the installer's page has settled for a picture: its section is
// shown in its own faces, every face the page has asked for has loaded, and nothing on it is still
// moving (the drawer's slide, a fact's fade) but a progress bar, which follows the download.
inline QString SettledExpression()
{
    return QStringLiteral("(!!window.thinsetup&&thinsetup.shown()&&document.fonts.status==='loaded'&&!%1)")
        .arg(MovingExpression(QStringLiteral("null"), QStringLiteral("'.progress .bar'")));
}

} // namespace VelmarUiTest
