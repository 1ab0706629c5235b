#pragma once
// The messages the setup sends to the installer page, built from one copy of the UI controller's
// page data, and the reader of the page's language files.

#include "ThinSetup/util/ThinSetupUIController.h"

#include <QJsonObject>
#include <QString>

namespace Velmar {
namespace ThinSetup {

class ThinSetupArgsParser;
class VelmarInstallDetails;

// {"type":"ui-state","pageId":..., and the page's keys}. Either pointer may be null.
QJsonObject buildUIStateMessage(const ThinSetupUIPageData& data, const VelmarInstallDetails* installDetails,
                                const ThinSetupArgsParser* switches);
// {"type":"ui-branding-config","config":{...,"platform":"PC"}}.
QJsonObject buildBrandingMessage(const ThinSetupUIPageData& data);
// The error page's "errorTitle", "errorDescription" and "showErrorDetails", translated.
void addErrorTexts(const ThinSetupError& error, QJsonObject& message);
// The progress bar's percent: the first half, the second half or the whole bar.
double progressPercent(const ThinSetupInstallationProgress& progress);

// Reads one language file into `strings` for the UI locale (see ThinSetupWebSocketServerConfig).
void readLanguageFile(const QString& path, const QString& locale, QJsonObject& strings);

} // namespace ThinSetup
} // namespace Velmar
