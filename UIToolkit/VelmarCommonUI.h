#pragma once
// The toolkit's start-up entry points for the application: register the resource tree and the
// fonts once before any toolkit widget is made, then switch the language when it is known.

#include <QString>

namespace Velmar {
namespace UIToolkit {
namespace VelmarCommonUI {

// Registers the toolkit's resource tree (":/VelmarCommonControls/"); registering it again has no
// further effect.
void initCommonControls();
void initFonts();
void changeCurrentLang(QString lang);

} // namespace VelmarCommonUI
} // namespace UIToolkit
} // namespace Velmar
