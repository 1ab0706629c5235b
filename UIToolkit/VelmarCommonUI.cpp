#include "UIToolkit/VelmarCommonUI.h"

#include "UIToolkit/VelmarUIBase.h"

#include <QtGlobal>

// The compiled resource tree's registration function. Its object file also registers the tree when
// the program loads; naming it here keeps that object in every program that starts the toolkit.
static void RegisterCommonControls() { Q_INIT_RESOURCE(VelmarCommonControls); }

namespace Velmar {
namespace UIToolkit {
namespace VelmarCommonUI {

void initCommonControls() { RegisterCommonControls(); }

void initFonts() { VelmarUIBase::initFonts(); }

void changeCurrentLang(QString lang) { VelmarUIBase::changeCurrentLang(lang); }

} // namespace VelmarCommonUI
} // namespace UIToolkit
} // namespace Velmar
