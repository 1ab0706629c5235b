// Language files of any bytes through the page's strings reader: whatever the file holds, the
// strings stay texts and the facts one array of non-empty texts.

#include "ThinSetup/services/ThinSetupPageMessages.h"
#include "common/FuzzSupport.h"

#include <QJsonArray>
#include <QJsonObject>

using VelmarFuzz::check;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = VelmarFuzz::writeScratchFile("ThinSetupStrings_en_US.xml", data, size);
    QJsonObject strings;
    Velmar::ThinSetup::readLanguageFile(QString::fromStdString(path), QStringLiteral("en_US"), strings);
    const QJsonValue facts = strings.value(QStringLiteral("velmar_installer_did_you_know_facts"));
    check(facts.isArray(), "the facts are always an array");
    for (const QJsonValue& fact : facts.toArray())
        check(fact.isString() && !fact.toString().trimmed().isEmpty() && fact.toString() == fact.toString().trimmed(),
              "facts are trimmed, non-empty texts");
    for (auto it = strings.begin(); it != strings.end(); ++it)
        check(it.key() == QLatin1String("velmar_installer_did_you_know_facts") || it.value().isString(),
              "strings are texts");
    return 0;
}
