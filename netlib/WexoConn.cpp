#include "netlib/WexoConn.h"

#include "netlib/Socket.h"
#include "netlib/SocketAddress.h"
#include "netlib/WexoCert.h"
#include "netlib/WexoConnCommon.h"
#include "netlib/WexoLib.h"
#include "netlib/WexoSSL.h"
#include "netlib/WexoUpnp.h"
#include "netlib/WexonetMem.h"

#include "oslayer/IpHelper.h"
#include "oslayer/UserLocale.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::int32_t kTagConnection = WexoLibTag('n', 'c', 'o', 'n');
constexpr std::int32_t kVersion = 1501050001;
constexpr std::uint32_t kUnknownLocale = 0x7A7A5A5A;

struct ConnectionState {
    WexoConnCommonT common;
    std::int32_t status;
    WexoUpnpRef* upnp;
    std::int32_t affinity;
};

ConnectionState* gState = nullptr;
char gMachineId[14] = "";
unsigned char gMacAddress[16] = {};

struct IdleEntry {
    WexoConnIdleFunction function;
    void* userData;
};
IdleEntry gIdle[32] = {};

struct LanguageRow {
    std::uint16_t langId;
    char code[5]; // language letters, then country letters
};

// Windows LANGIDs to language and country letters; the first match wins.
const LanguageRow kLanguages[] = {
    { 0x0436, "afZA" }, { 0x041C, "sqAL" }, { 0x045E, "amET" }, { 0x1401, "arDZ" }, { 0x3C01, "arBH" }, { 0x0C01, "arEG" },
    { 0x0801, "arIQ" }, { 0x2C01, "arJO" }, { 0x3401, "arKW" }, { 0x3001, "arLB" }, { 0x1001, "arLY" }, { 0x1801, "arMA" },
    { 0x2001, "arOM" }, { 0x4001, "arQA" }, { 0x0401, "arSA" }, { 0x2801, "arSY" }, { 0x1C01, "arTN" }, { 0x3801, "arAE" },
    { 0x2401, "arYE" }, { 0x042B, "hyAM" }, { 0x044D, "asIN" }, { 0x082C, "azAZ" }, { 0x042C, "azAZ" }, { 0x046D, "baRU" },
    { 0x042D, "euES" }, { 0x0423, "beBY" }, { 0x0845, "bnBD" }, { 0x0445, "bnIN" }, { 0x201A, "bsBA" }, { 0x141A, "bsBA" },
    { 0x047E, "brFR" }, { 0x0402, "bgBG" }, { 0x0403, "caES" }, { 0x0004, "zhCN" }, { 0x0C04, "zhHK" }, { 0x1404, "zhMO" },
    { 0x1004, "zhSG" }, { 0x0804, "zhCN" }, { 0x0404, "zhTW" }, { 0x0483, "coFR" }, { 0x101A, "hrBA" }, { 0x041A, "hrHR" },
    { 0x0405, "csCZ" }, { 0x0406, "daDK" }, { 0x0465, "dvMV" }, { 0x0813, "nlBE" }, { 0x0413, "nlNL" }, { 0x0C09, "enAU" },
    { 0x2809, "enBZ" }, { 0x1009, "enCA" }, { 0x2409, "enZZ" }, { 0x4009, "enIN" }, { 0x1809, "enIE" }, { 0x2009, "enJM" },
    { 0x4409, "enMY" }, { 0x1409, "enNZ" }, { 0x3409, "enPH" }, { 0x4809, "enSG" }, { 0x1C09, "enZA" }, { 0x2C09, "enTT" },
    { 0x0809, "enGB" }, { 0x0409, "enUS" }, { 0x3009, "enZW" }, { 0x0425, "etEE" }, { 0x0438, "foFO" }, { 0x040B, "fiFI" },
    { 0x080C, "frBE" }, { 0x0C0C, "frCA" }, { 0x040C, "frFR" }, { 0x140C, "frLU" }, { 0x180C, "frMC" }, { 0x100C, "frCH" },
    { 0x0462, "fyNL" }, { 0x0456, "glES" }, { 0x0437, "kaGE" }, { 0x0C07, "deAT" }, { 0x0407, "deDE" }, { 0x1407, "deLI" },
    { 0x1007, "deLU" }, { 0x0807, "deCH" }, { 0x0408, "elGR" }, { 0x046F, "klGL" }, { 0x0447, "guIN" }, { 0x0468, "haNG" },
    { 0x040D, "heIL" }, { 0x0439, "hiIN" }, { 0x040E, "huHU" }, { 0x040F, "isIS" }, { 0x0470, "igNG" }, { 0x0421, "idID" },
    { 0x085D, "iuCA" }, { 0x045D, "iuCA" }, { 0x003C, "gaIE" }, { 0x083C, "gaIE" }, { 0x0410, "itIT" }, { 0x0810, "itCH" },
    { 0x0411, "jaJP" }, { 0x044B, "knIN" }, { 0x043F, "kkKZ" }, { 0x0453, "kmKH" }, { 0x0487, "rwRW" }, { 0x0412, "koKR" },
    { 0x0440, "kyKG" }, { 0x0454, "loLA" }, { 0x0426, "lvLV" }, { 0x0427, "ltLT" }, { 0x046E, "lbLU" }, { 0x042F, "mkMK" },
    { 0x083E, "msBN" }, { 0x043E, "msMY" }, { 0x044C, "mlIN" }, { 0x043A, "mtMT" }, { 0x0481, "miNZ" }, { 0x044E, "mrIN" },
    { 0x0450, "mnMN" }, { 0x0850, "mnCN" }, { 0x0461, "neNP" }, { 0x0414, "nbNO" }, { 0x0814, "nnNO" }, { 0x0482, "ocFR" },
    { 0x0448, "orIN" }, { 0x0463, "psAF" }, { 0x0429, "faIR" }, { 0x0415, "plPL" }, { 0x0416, "ptBR" }, { 0x0816, "ptPT" },
    { 0x0446, "paIN" }, { 0x046B, "quBO" }, { 0x086B, "quEC" }, { 0x0C6B, "quPE" }, { 0x0418, "roRO" }, { 0x0417, "rmCH" },
    { 0x0419, "ruRU" }, { 0x0C3B, "seFI" }, { 0x043B, "seNO" }, { 0x083B, "seSE" }, { 0x044F, "saIN" }, { 0x1C1A, "srBA" },
    { 0x181A, "srBA" }, { 0x0C1A, "srCS" }, { 0x081A, "srCS" }, { 0x301A, "srME" }, { 0x2C1A, "srME" }, { 0x281A, "srRS" },
    { 0x241A, "srRS" }, { 0x045B, "siLK" }, { 0x041B, "skSK" }, { 0x0424, "slSI" }, { 0x2C0A, "esAR" }, { 0x400A, "esBO" },
    { 0x340A, "esCL" }, { 0x240A, "esCO" }, { 0x140A, "esCR" }, { 0x1C0A, "esDO" }, { 0x300A, "esEC" }, { 0x440A, "esSV" },
    { 0x100A, "esGT" }, { 0x480A, "esHN" }, { 0x080A, "esMX" }, { 0x4C0A, "esNI" }, { 0x180A, "esPA" }, { 0x3C0A, "esPY" },
    { 0x280A, "esPE" }, { 0x500A, "esPR" }, { 0x0C0A, "esES" }, { 0x040A, "esES" }, { 0x540A, "esUS" }, { 0x380A, "esUY" },
    { 0x200A, "esVE" }, { 0x0441, "swKE" }, { 0x081D, "svFI" }, { 0x041D, "svSE" }, { 0x0428, "tgTJ" }, { 0x0449, "taIN" },
    { 0x0444, "ttRU" }, { 0x044A, "teIN" }, { 0x041E, "thTH" }, { 0x0451, "boCN" }, { 0x0432, "tnZA" }, { 0x041F, "trTR" },
    { 0x0442, "tkTM" }, { 0x0480, "ugCN" }, { 0x0422, "ukUA" }, { 0x0420, "urPK" }, { 0x0843, "uzUZ" }, { 0x0443, "uzUZ" },
    { 0x042A, "viVN" }, { 0x0452, "cyGB" }, { 0x0488, "woSN" }, { 0x0434, "xhZA" }, { 0x0478, "iiCN" }, { 0x046A, "yoNG" },
    { 0x0435, "zuZA" }, { 0x0491, "gdGB" }, { 0x243B, "zzFI" }, { 0x103B, "zzNO" }, { 0x143B, "zzSE" }, { 0x203B, "zzFI" },
    { 0x183B, "zzNO" }, { 0x1C3B, "zzSE" }, { 0x042E, "zzDE" }, { 0x082E, "zzDE" }, { 0x0457, "zzIN" }, { 0x045A, "zzSY" },
    { 0x005F, "zzDZ" }, { 0x085F, "zzDZ" }, { 0x0464, "zzPH" }, { 0x046C, "zzZA" }, { 0x047A, "zzCL" }, { 0x047C, "zzCA" },
    { 0x0484, "zzFR" }, { 0x0485, "zzRU" }, { 0x0486, "zzGT" }, { 0x048C, "zzAF" },
};

// Copies the value after `name` in `parameters` (to a space or the end) into `buffer`, or the
// default when the name is absent; returns the length copied.
std::int32_t parameterCopy(const char* name, const char* parameters, const char* fallback, char* buffer,
                           std::int32_t size)
{
    if (size <= 0)
        return 0;
    const char* found = std::strstr(parameters, name);
    const char* from = found ? found + std::strlen(name) : fallback;
    std::int32_t count = 0;
    while (from[count] && (!found || from[count] != ' ') && count < size - 1) {
        buffer[count] = from[count];
        ++count;
    }
    buffer[count] = '\0';
    return count;
}

std::int32_t macDiscovery(unsigned char* buffer, std::int32_t length, bool requireAddress)
{
    oslayer::ULONG size = 1;
    if (oslayer::GetAdaptersAddresses(0, 0, nullptr, nullptr, &size) != oslayer::ERROR_BUFFER_OVERFLOW)
        return -1;
    auto* list = static_cast<oslayer::IP_ADAPTER_ADDRESSES*>(
        WexonetMemAlloc(static_cast<std::int32_t>(size), kTagConnection, gState->common.groupId, gState->common.groupUser));
    if (!list)
        return -2;
    std::int32_t result = -3;
    if (oslayer::GetAdaptersAddresses(0, 0, nullptr, list, &size) != oslayer::ERROR_SUCCESS) {
        result = -4;
    } else {
        for (const oslayer::IP_ADAPTER_ADDRESSES* adapter = list; adapter; adapter = adapter->Next) {
            if ((adapter->IfType != oslayer::IF_TYPE_ETHERNET_CSMACD && adapter->IfType != oslayer::IF_TYPE_IEEE80211)
                || adapter->PhysicalAddressLength != 6)
                continue;
            if (requireAddress) {
                bool usable = false;
                for (const oslayer::IP_ADAPTER_UNICAST_ADDRESS* address = adapter->FirstUnicastAddress; address;
                     address = address->Next)
                    usable = usable || (address->Flags & oslayer::IP_ADAPTER_ADDRESS_DNS_ELIGIBLE);
                if (!usable)
                    continue;
            }
            std::memcpy(buffer, adapter->PhysicalAddress, static_cast<size_t>(length < 6 ? length : 6));
            result = 0;
            break;
        }
    }
    WexonetMemFree(list, kTagConnection, gState->common.groupId, gState->common.groupUser);
    return result;
}

std::uint32_t lettersOf(const char* code)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned char c = static_cast<unsigned char>(code[i]);
        if (i < 2 && c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        if (i >= 2 && c >= 'a' && c <= 'z')
            c = static_cast<unsigned char>(c - 'a' + 'A');
        value = (value << 8) | c;
    }
    return value;
}

const LanguageRow* findLanguage(std::uint16_t langId)
{
    for (const LanguageRow& row : kLanguages) {
        if (row.langId == langId)
            return &row;
    }
    return nullptr;
}

std::uint32_t languageCode(std::uint16_t langId)
{
    const LanguageRow* row = findLanguage(langId);
    if (!row && (langId & 0xFC00) == 0)
        row = findLanguage(static_cast<std::uint16_t>((langId & 0x3FF) | 0x400));
    return row ? lettersOf(row->code) : kUnknownLocale;
}

std::uint32_t countryCode()
{
    const std::int32_t location = oslayer::GetUserGeoID(oslayer::GEOCLASS_NATION);
    if (location == -1)
        return kUnknownLocale;
    char text[8] = {};
    char country[2] = { 'Z', 'Z' };
    if (oslayer::GetGeoInfoA(location, oslayer::GEO_ISO2, text, sizeof text, 0) > 0 && std::strlen(text) == 2
        && !((text[0] == 'x' || text[0] == 'X') && (text[1] == 'x' || text[1] == 'X'))) {
        country[0] = text[0];
        country[1] = text[1];
    }
    const char code[4] = { 'z', 'z', country[0], country[1] };
    return lettersOf(code);
}

// Undoes the stages a failed start had completed, newest first.
void undo(ConnectionState* state, int stagesDone)
{
    gState = nullptr;
    if (stagesDone >= 3)
        WexoSSLShutdown();
    if (stagesDone >= 2)
        WexoCertDestroy();
    if (stagesDone >= 1)
        SocketDestroy(0);
    WexoConnCommonFree(&state->common);
}

} // namespace

std::int32_t WexoConnStartup(const char* parameters)
{
    if (!parameters)
        parameters = "";
    WexoConnCommonT* common = gState ? &gState->common : nullptr;
    const std::int32_t started = WexoConnCommonStart(static_cast<std::int32_t>(sizeof(ConnectionState)), &common);
    if (started == -9)
        return 0;
    if (started < 0)
        return -2;
    auto* state = reinterpret_cast<ConnectionState*>(common);
    state->status = 0;
    char affinity[16];
    parameterCopy("-affinity=", parameters, "0x0", affinity, sizeof affinity);
    state->affinity = static_cast<std::int32_t>(std::strtoul(affinity, nullptr, 16));
    // The socket layer's look-ups read the affinity through the status query while it starts.
    gState = state;
    if (SocketCreate(2, 0, state->affinity) != 0) {
        undo(state, 0);
        return -3;
    }
    if (WexoCertCreate() != 0) {
        undo(state, 1);
        return -4;
    }
    if (std::strstr(parameters, "-servicename=")) {
        char name[128];
        parameterCopy("-servicename=", parameters, "", name, sizeof name);
        WexoCertControl(WexoLibSel("snam"), 0, 0, name);
    }
    if (WexoSSLStartup() < 0) {
        undo(state, 2);
        return -5;
    }
    if (!std::strstr(parameters, "-noupnp")) {
        state->upnp = WexoUpnpCreate();
        if (!state->upnp) {
            undo(state, 3);
            return -6;
        }
    }
    return 0;
}

std::int32_t WexoConnShutdown(std::int32_t)
{
    ConnectionState* state = gState;
    if (!state)
        return -2;
    if (WexoConnCommonRelease(&state->common) != 0)
        return -1;
    if (state->upnp) {
        WexoUpnpDestroy(state->upnp);
        state->upnp = nullptr;
    }
    WexoSSLShutdown();
    WexoCertDestroy();
    std::memset(gIdle, 0, sizeof gIdle);
    state->status = 0;
    SocketDestroy(0);
    gState = nullptr;
    WexoConnCommonFree(&state->common);
    return 0;
}

std::int32_t WexoConnStatus(std::int32_t selector, std::int32_t value, void* buffer, std::int32_t bufferLength)
{
    if (selector == WexoLibSel("open"))
        return gState ? 1 : 0;
    if (selector == WexoLibSel("vers"))
        return kVersion;
    ConnectionState* state = gState;
    if (!state)
        return -1;
    switch (selector) {
    case WexoLibSel("addr"):
        return static_cast<std::int32_t>(SocketLocalAddress());
    case WexoLibSel("affn"):
        return state->affinity;
    case WexoLibSel("bbnd"):
        return 1;
    case WexoLibSel("conn"):
        return state->status == 1 ? WexoLibSel("+onl") : WexoLibSel("-dsc");
    case WexoLibSel("ethr"):
    case WexoLibSel("macx"):
        if (!buffer)
            break;
        if (bufferLength > 0)
            std::memset(buffer, 0, static_cast<size_t>(bufferLength));
        return macDiscovery(static_cast<unsigned char*>(buffer), bufferLength, value != 0);
    case WexoLibSel("locl"):
        return static_cast<std::int32_t>(languageCode(oslayer::GetUserDefaultLangID()));
    case WexoLibSel("locn"):
        return static_cast<std::int32_t>(countryCode());
    case WexoLibSel("onln"):
        return state->status == 1 ? 1 : 0;
    case WexoLibSel("type"):
        return 4;
    case WexoLibSel("upnp"):
        if (state->upnp && (WexoUpnpStatus(state->upnp, WexoLibSel("stat"), nullptr, 0) & 8))
            return WexoUpnpStatus(state->upnp, WexoLibSel("extp"), nullptr, 0);
        break;
    default:
        break;
    }
    return SocketStatus(nullptr, selector, value, buffer, bufferLength);
}

const char* WexoConnMachineId()
{
    if (gMachineId[0])
        return gMachineId;
    if (WexoConnStatus(WexoLibSel("macx"), 0, gMacAddress, sizeof gMacAddress) < 0)
        return "";
    static const char kDigits[] = "0123456789abcdef";
    gMachineId[0] = '$';
    for (int i = 0; i < 6; ++i) {
        gMachineId[1 + 2 * i] = kDigits[gMacAddress[i] >> 4];
        gMachineId[2 + 2 * i] = kDigits[gMacAddress[i] & 0x0F];
    }
    gMachineId[13] = '\0';
    return gMachineId;
}

std::int32_t WexoConnIdleAdd(WexoConnIdleFunction function, void* userData)
{
    for (IdleEntry& entry : gIdle) {
        if (entry.function == function && entry.userData == userData)
            return -1;
        if (!entry.function) {
            entry = { function, userData };
            return 0;
        }
    }
    return -2;
}

std::int32_t WexoConnIdleDel(WexoConnIdleFunction function, void* userData)
{
    for (IdleEntry& entry : gIdle) {
        if (function && entry.function == function && entry.userData == userData) {
            entry = {};
            return 0;
        }
    }
    return -1;
}
