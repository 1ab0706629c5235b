#pragma once
// Whether a web page is still moving, for a test that clicks or photographs it.

#include <QString>

namespace VelmarUiTest {

// A script whose value is whether something on the page is still moving toward where it rests: a
// transition or a finite animation that has not finished (the installer's drawer slides in a
// second after the first page shows, and later on a loaded machine), of the element that
// `element` (a script's expression) names or of a box around it, or of any element when it names
// none ("null"). Endless animations (spinners, the busy bar) never rest.
inline QString MovingExpression(const QString& element)
{
    return QStringLiteral("(function(e){if(!document.getAnimations)return false;"
                          "return document.getAnimations().some(function(a){"
                          "var t=a.effect&&a.effect.target;"
                          "return a.playState==='running'&&t&&(!e||t===e||t.contains(e))"
                          "&&a.effect.getComputedTiming().endTime!==Infinity;});})(%1)")
        .arg(element);
}

} // namespace VelmarUiTest
