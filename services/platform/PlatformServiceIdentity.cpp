#include "services/platform/PlatformServiceIdentity.h"

#include "services/log/Logger.h"
#include "services/platform/MachineHashText.h"
#include "services/platform/TrustedClock.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/HardwareSurvey.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"
#include "TelemetryAPI/dev/source/SystemInformation.h"

#include "oslayer/ErrorMapping.h"
#include "oslayer/Processes.h"
#include "oslayer/Sid.h"
#include "oslayer/Token.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMap>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <mutex>
#include <random>

namespace Velmar {
namespace Services {
namespace PlatformService {

namespace {

constexpr VelmarState kVelmarStateInitialized = static_cast<VelmarState>(2);
// The built-in guest account's relative id within the machine's account domain.
constexpr std::uint32_t kGuestRid = 501;

// Plain statics: `init` and `release` run before and after other threads read them.
std::mutex gInitLock;
bool gInitialised = false;
std::uint64_t gMachineHash = 0;
QString gMachineHashAsString;
QString gMachineHashAsSHA1;
VelmarState gVelmarState = static_cast<VelmarState>(0);

const QMap<int, QString>& resultCodeNames()
{
    static const QMap<int, QString> names = {
        {ErrorNone, QStringLiteral("ErrorNone")},
        {ErrorFileNotFound, QStringLiteral("ErrorFileNotFound")},
        {ErrorPathNotFound, QStringLiteral("ErrorPathNotFound")},
        {ErrorAccessDenied, QStringLiteral("ErrorAccessDenied")},
        {ErrorNotOpen, QStringLiteral("ErrorNotOpen")},
        {ErrorNoMemory, QStringLiteral("ErrorNoMemory")},
        {ErrorWriteProtect, QStringLiteral("ErrorWriteProtect")},
        {ErrorDeviceNotReady, QStringLiteral("ErrorDeviceNotReady")},
        {ErrorDataCRCError, QStringLiteral("ErrorDataCRCError")},
        {ErrorSharingViolation, QStringLiteral("ErrorSharingViolation")},
        {ErrorFileAlreadyExists, QStringLiteral("ErrorFileAlreadyExists")},
        {ErrorNameTooLong, QStringLiteral("ErrorNameTooLong")},
        {ErrorDiskFull, QStringLiteral("ErrorDiskFull")},
        {ErrorInvalidName, QStringLiteral("ErrorInvalidName")},
    };
    return names;
}

QByteArray base64UrlUnpadded(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray hmacSha256(const QByteArray& key, const QByteArray& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.constData(), key.size(),
              reinterpret_cast<const unsigned char*>(data.constData()), static_cast<size_t>(data.size()),
              digest, &length))
        return {};
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length));
}

// What the token says about the machine.
struct MachineFacts {
    QString mid;
    QString bsn;
    QString msn;
    QString hsn;
    quint32 gid = 0;
    QString mac;
};

MachineFacts surveyedFacts(const VelmarTelemetry::HardwareSurvey& survey)
{
    MachineFacts facts;
    facts.mid = QString::number(survey.GetHardwareMachineHash());
    facts.bsn = QString::fromLocal8Bit(survey.GetBiosSerialNumber().c_str());
    facts.msn = QString::fromLocal8Bit(survey.GetBoardSerialNumber().c_str());
    facts.hsn = QString::fromLocal8Bit(survey.GetDiskSerialNumber(0).c_str());
    facts.gid = survey.GetVideoDeviceCode(0);
    facts.mac = QString::fromLocal8Bit(survey.GetMacAddress().c_str());
    return facts;
}

void replaceWhenSet(QString& fact, const Setting& override)
{
    const QString value = readSetting(override);
    if (!value.isEmpty())
        fact = value;
}

// Test environments may pin the facts so that a login can be replayed; production never does.
void applyOverrides(MachineFacts& facts)
{
    if (QString(readSetting(SETTING_EnvironmentName)) == SETTING_ENV_production)
        return;
    replaceWhenSet(facts.mid, SETTING_OverridePcSignMachineHash);
    replaceWhenSet(facts.bsn, SETTING_OverridePcSignBiosSerialNumber);
    replaceWhenSet(facts.msn, SETTING_OverridePcSignMotherboardSerialNumber);
    replaceWhenSet(facts.hsn, SETTING_OverridePcSignHddSerialNumber);
    const int gid = readSetting(SETTING_OverridePcSignVideoAdapterID);
    if (gid != 0)
        facts.gid = static_cast<quint32>(gid);
    replaceWhenSet(facts.mac, SETTING_OverridePcSignMacAddr);
}

// Either signing version with equal chance.
bool drawSecondSigningVersion()
{
    std::random_device device;
    std::array<std::uint32_t, std::mt19937::state_size> words;
    for (std::uint32_t& word : words)
        word = device();
    std::seed_seq seed(words.begin(), words.end());
    std::mt19937 generator(seed);
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator) >= 0.5;
}

} // namespace

void init()
{
    std::lock_guard<std::mutex> lock(gInitLock);
    if (gInitialised)
        return;
    gMachineHash = NonQTVelmarServices::SystemInformation::instance().GetMachineHash();
    gMachineHashAsString = machineHashDecimalText(gMachineHash);
    gMachineHashAsSHA1 = machineHashSha1Text(gMachineHashAsString);
    gVelmarState = kVelmarStateInitialized;
    gInitialised = true;
}

void release()
{
    std::lock_guard<std::mutex> lock(gInitLock);
    gInitialised = false;
}

std::uint64_t machineHash()
{
    return gMachineHash;
}

const QString& machineHashAsString()
{
    return gMachineHashAsString;
}

const QString& machineHashAsSHA1()
{
    return gMachineHashAsSHA1;
}

QString getMacAddress()
{
    return QString::fromLatin1(NonQTVelmarServices::SystemInformation::instance().GetMacAddress().c_str()).mid(1);
}

QString getMachineId()
{
    // 1.
    VelmarTelemetry::HardwareSurvey* survey = GetTelemetryInterface()->getHardwareSurvey();
    if (!survey->waitForSurvey())
        LOG_ERROR << "ERROR!!!! HardwareSurvey was not successful. We are appending a bad machine_id to login !!!ERROR";
    // 2.
    TrustedClock* clock = TrustedClock::instance();
    if (!clock->isInitialized())
        LOG_ERROR << "The trusted clock service is not initialized, if system clock is wrong login will fail";
    // 3.
    const QByteArray ts = QLocale(QLocale::English)
                              .toString(clock->nowUTC(), QStringLiteral("yyyy-MM-dd HH:mm:ss:zzz"))
                              .toLocal8Bit();
    // 4.
    MachineFacts facts = surveyedFacts(*survey);
    // 5.
    applyOverrides(facts);
    // 6.
    const bool second = drawSecondSigningVersion();
    const QString version = second ? QStringLiteral("v2") : QStringLiteral("v1");
    const QString key = readSetting(second ? SETTING_AllowedSecretV2 : SETTING_AllowedSecretV1);
    // 7. QJsonObject keeps its members in ascending key order.
    QJsonObject object;
    object.insert(QStringLiteral("av"), QStringLiteral("v1"));
    object.insert(QStringLiteral("bsn"), facts.bsn);
    object.insert(QStringLiteral("gid"), static_cast<double>(facts.gid));
    object.insert(QStringLiteral("hsn"), facts.hsn);
    object.insert(QStringLiteral("mac"), facts.mac);
    object.insert(QStringLiteral("mid"), facts.mid);
    object.insert(QStringLiteral("msn"), facts.msn);
    object.insert(QStringLiteral("sv"), version);
    object.insert(QStringLiteral("ts"), QString::fromLocal8Bit(ts));
    const QByteArray payload = base64UrlUnpadded(QJsonDocument(object).toJson(QJsonDocument::Compact));
    // 8.
    const QByteArray signature = base64UrlUnpadded(hmacSha256(key.toUtf8(), payload));
    // 9.
    return QString::fromLatin1(payload + '.' + signature);
}

VelmarState velmarState()
{
    return gVelmarState;
}

void setVelmarState(VelmarState state)
{
    gVelmarState = state;
}

bool IsUserAdmin()
{
    // Asked of every Windows version: answering yes untested would hand administrator treatment
    // to any user.
    bool isMember = false;
    if (!oslayer::CheckTokenMembership(nullptr, oslayer::SidAdministrators(), isMember))
        return false;
    return isMember;
}

bool isGuestUser()
{
    oslayer::TokenHandle token;
    if (!oslayer::OpenProcessToken(oslayer::GetCurrentProcess(), oslayer::TOKEN_QUERY, token))
        return false;
    oslayer::Sid user;
    if (!oslayer::GetTokenInformation(token, user))
        return false;
    // The relative id, not the text's last three digits: user 1501 is no guest.
    return user.rid() == kGuestRid;
}

SystemResultCode lastSystemResultCode()
{
    return static_cast<SystemResultCode>(oslayer::GetLastError());
}

QString systemResultCodeString(SystemResultCode code)
{
    return resultCodeNames().value(code, QStringLiteral("Unknown"));
}

QString getLastSystemResultCodeString()
{
    return systemResultCodeString(lastSystemResultCode());
}

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
