// The translator's string tables from any file content: loaded as American English and, over
// that, as another locale; then asked for texts plain, cut and stretched, with tokens replaced.

#include "common/FuzzSupport.h"
#include "services/common/VelmarTranslator.h"

namespace {

const char* const kIds[] = {"greet", "kairo_client_menu_copy", "&Copy", "Select All", "", "missing"};

void askEverything(VelmarTranslator& translator)
{
    static const float kFactors[] = {1.0f, 0.0f, 0.5f, 1.3f, 3.0f};
    for (float factor : kFactors) {
        translator.setLengthFactor(factor);
        for (const char* id : kIds)
            translator.translate("ctx", id);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString prefix = QString::fromStdString(VelmarFuzz::scratchFolder() + "/Strings_");
    VelmarFuzz::writeScratchFile("Strings_en_US.xml", data, size);
    VelmarFuzz::writeScratchFile("Strings_fr_FR.xml", data, size);

    VelmarTranslator translator;
    translator.addToken(QStringLiteral("%name%"), QStringLiteral("Ana"));
    translator.addToken(QStringLiteral("a"), QStringLiteral("aa"));
    translator.loadLocale(prefix, QStringLiteral("en_US"), QStringLiteral(".xml"));
    askEverything(translator);
    translator.loadLocale(prefix, QStringLiteral("fr_FR"), QString());
    askEverything(translator);
    return 0;
}
