#include "services/platform/PlatformServiceLocale.h"

#include <QLocale>

#include <mutex>
#include <shared_mutex>

namespace Velmar {
namespace Services {
namespace PlatformService {

const QString kNorwegianLocaleNo = QStringLiteral("no_NO");
const QString kNorwegianLocaleNn = QStringLiteral("nn_NO");
const QString kNorwegianLocaleNb = QStringLiteral("nb_NO");

namespace {

constexpr int kLocaleLength = 5;

// The countries whose licence agreement is the European one; "bg", "hr", "de" and "fr" are not
// among them (Germany and France have their own).
const char* const kEulaEuropeanCountries[] = {"at", "be", "cy", "cz", "dk", "ee", "fi", "gr",
                                              "hu", "ie", "it", "lv", "lt", "lu", "mt", "nl",
                                              "pl", "pt", "ro", "sk", "si", "es", "se", "gb"};

const char* const kEuCountries[] = {"at", "be", "bg", "cy", "cz", "de", "dk", "ee", "fi", "fr",
                                    "gr", "hr", "hu", "ie", "it", "lv", "lt", "lu", "mt", "nl",
                                    "pl", "pt", "ro", "sk", "si", "es", "se", "gb"};

struct LanguageRow {
    const char* language;
    const char* locale;
};

const LanguageRow kEuropeanByLanguage[] = {
    {"da", "da_DK"}, {"es", "es_ES"}, {"fi", "fi_FI"}, {"fr", "fr_FR"}, {"it", "it_IT"},
    {"nl", "nl_NL"}, {"pl", "pl_PL"}, {"sv", "sv_SE"}, {"de", "de_EU"},
};

const LanguageRow kOtherByLanguage[] = {
    {"es", "es_MX"}, {"fr", "fr_CA"}, {"ja", "ja_JP"}, {"ko", "ko_KR"}, {"nb", "no_NO"},
    {"nn", "no_NO"}, {"pt", "pt_BR"}, {"ru", "ru_RU"}, {"th", "th_TH"}, {"de", "de_RW"},
};

template <size_t N>
bool listed(const char* const (&list)[N], const QString& code)
{
    for (const char* entry : list)
        if (code == QLatin1String(entry))
            return true;
    return false;
}

template <size_t N>
QString byLanguage(const LanguageRow (&rows)[N], const QString& language, const char* otherwise)
{
    for (const LanguageRow& row : rows)
        if (language == QLatin1String(row.language))
            return QLatin1String(row.locale);
    return QLatin1String(otherwise);
}

std::shared_mutex gTarnvaleLock;
QString gTarnvaleProductIds = QStringLiteral(""); // space-separated

} // namespace

QString getEulaLocale(QString locale)
{
    // 1.
    if (locale.length() != kLocaleLength) {
        locale = QLocale::system().name();
        if (locale.length() != kLocaleLength)
            return QStringLiteral("en_US");
    }
    // 2. The separator may be "_" or "-".
    const QString language = locale.left(2).toLower();
    const QString country = locale.mid(3, 2).toLower();
    // 3.
    if (country == QLatin1String("de"))
        return language == QLatin1String("en") ? QStringLiteral("en_DE") : QStringLiteral("de_DE");
    // 4.
    if (country == QLatin1String("fr"))
        return QStringLiteral("fr_FR");
    // 5.
    if (listed(kEulaEuropeanCountries, country))
        return byLanguage(kEuropeanByLanguage, language, "en_GB");
    // 6.
    if (language == QLatin1String("zh"))
        return country == QLatin1String("tw") ? QStringLiteral("zh_TW") : QStringLiteral("en_US");
    return byLanguage(kOtherByLanguage, language, "en_US");
}

bool isEuCountryCode(const QString& country)
{
    return listed(kEuCountries, country.toLower());
}

bool isTarnvaleProductId(const QString& offerId)
{
    std::shared_lock<std::shared_mutex> lock(gTarnvaleLock);
    return gTarnvaleProductIds.contains(offerId, Qt::CaseInsensitive);
}

void setTarnvaleProductIds(const QStringList& offerIds)
{
    std::unique_lock<std::shared_mutex> lock(gTarnvaleLock);
    gTarnvaleProductIds = offerIds.join(QLatin1Char(' '));
}

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
