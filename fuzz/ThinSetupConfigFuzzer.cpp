// Branding configuration files of any bytes: read with the setup's own reader, whose members must
// stay consistent whatever the file holds.

#include "ThinSetup/util/ThinSetupContainers.h"
#include "common/FuzzSupport.h"

#include <QDir>
#include <QString>

using Velmar::ThinSetup::ThinSetupConfig;
using VelmarFuzz::check;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = VelmarFuzz::writeScratchFile("brand.json", data, size);
    ThinSetupConfig config;
    const bool read = config.parse(QString::fromStdString(path));
    check(read || (!config.found && config.zipName.isEmpty()), "a failed read fills nothing");
    check(config.found == !config.config.isEmpty(), "the object travels exactly with a found branding");
    check(config.found || config.themeId.isEmpty(), "a theme only with a found branding");
    check(config.zipName.isEmpty() || QDir::isAbsolutePath(QDir::fromNativeSeparators(config.zipName)),
          "the package name is absolute");
    return 0;
}
