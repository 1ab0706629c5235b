#pragma once

#include <QString>

namespace server {

struct VDTPluginT {
    QString productId = QStringLiteral("Velmar.OFR.50.0000853");
    QString pcPath = QStringLiteral("%PluginsDir%/VelmarDeveloperTool/VelmarDeveloperTool.dll");
    QString macPath = QStringLiteral(
        "%PluginsDir%/VelmarDeveloperTool.plugin/Contents/MacOS/VelmarDeveloperTool.dylib");
};

} // namespace server
