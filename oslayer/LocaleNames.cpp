#include "oslayer/LocaleNames.h"

namespace oslayer {

const LocaleIdName kLocaleIdNames[kLocaleIdNameCount] = {
    {0x0036, "af"}, {0x0436, "afZA"}, {0x001C, "sq"}, {0x041C, "sqAL"}, {0x0001, "ar"}, {0x1401, "arDZ"},
    {0x3C01, "arBH"}, {0x0C01, "arEG"}, {0x0801, "arIQ"}, {0x2C01, "arJO"}, {0x3401, "arKW"}, {0x3001, "arLB"},
    {0x1001, "arLY"}, {0x1801, "arMA"}, {0x2001, "arOM"}, {0x4001, "arQA"}, {0x0401, "arSA"}, {0x2801, "arSY"},
    {0x1C01, "arTN"}, {0x3801, "arAE"}, {0x2401, "arYE"}, {0x002B, "hy"}, {0x042B, "hyAM"}, {0x002C, "az"},
    {0x002D, "eu"}, {0x042D, "euES"}, {0x0023, "be"}, {0x0423, "beBY"}, {0x0002, "bg"}, {0x0402, "bgBG"},
    {0x0003, "ca"}, {0x0403, "caES"}, {0x0C04, "zhHK"}, {0x1404, "zhMO"}, {0x0804, "zhCN"}, {0x0004, "zhCHS"},
    {0x1004, "zhSG"}, {0x0404, "zhTW"}, {0x001A, "hr"}, {0x041A, "hrHR"}, {0x0005, "cs"}, {0x0405, "csCZ"},
    {0x0006, "da"}, {0x0406, "daDK"}, {0x0065, "div"}, {0x0013, "nl"}, {0x0813, "nlBE"}, {0x0413, "nlNL"},
    {0x0009, "en"}, {0x0C09, "enAU"}, {0x2809, "enBZ"}, {0x1009, "enCA"}, {0x2409, "enCB"}, {0x1809, "enIE"},
    {0x2009, "enJM"}, {0x1409, "enNZ"}, {0x3409, "enPH"}, {0x0464, "phPH"}, {0x1C09, "enZA"}, {0x2C09, "enTT"},
    {0x0809, "enGB"}, {0x0409, "enUS"}, {0x3009, "enZW"}, {0x0025, "et"}, {0x0425, "etEE"}, {0x0038, "fo"},
    {0x0438, "foFO"}, {0x0029, "fa"}, {0x0429, "faIR"}, {0x000B, "fi"}, {0x040B, "fiFI"}, {0x000C, "fr"},
    {0x080C, "frBE"}, {0x0C0C, "frCA"}, {0x040C, "frFR"}, {0x140C, "frLU"}, {0x180C, "frMC"}, {0x100C, "frCH"},
    {0x0056, "gl"}, {0x0456, "glES"}, {0x0037, "ka"}, {0x0437, "kaGE"}, {0x0007, "de"}, {0x0C07, "deAT"},
    {0x0407, "deDE"}, {0x1407, "deLI"}, {0x1007, "deLU"}, {0x0807, "deCH"}, {0x0008, "el"}, {0x0408, "elGR"},
    {0x0047, "gu"}, {0x0447, "guIN"}, {0x000D, "he"}, {0x040D, "heIL"}, {0x0039, "hi"}, {0x0439, "hiIN"},
    {0x000E, "hu"}, {0x040E, "huHU"}, {0x000F, "is"}, {0x040F, "isIS"}, {0x0021, "id"}, {0x0421, "idID"},
    {0x0010, "it"}, {0x0410, "itIT"}, {0x0810, "itCH"}, {0x0011, "ja"}, {0x0411, "jaJP"}, {0x004B, "kn"},
    {0x044B, "knIN"}, {0x003F, "kk"}, {0x043F, "kkKZ"}, {0x0057, "kok"}, {0x0012, "ko"}, {0x0412, "koKR"},
    {0x0040, "ky"}, {0x0440, "kyKZ"}, {0x0026, "lv"}, {0x0426, "lvLV"}, {0x0027, "lt"}, {0x0427, "ltLT"},
    {0x002F, "mk"}, {0x042F, "mkMK"}, {0x003E, "ms"}, {0x083E, "msBN"}, {0x043E, "msMY"}, {0x004E, "mr"},
    {0x044E, "mrIN"}, {0x0050, "mn"}, {0x0450, "mnMN"}, {0x0014, "no"}, {0x0414, "nbNO"}, {0x0814, "nnNO"},
    {0x0015, "pl"}, {0x0415, "plPL"}, {0x0016, "pt"}, {0x0416, "ptBR"}, {0x0816, "ptPT"}, {0x0046, "pa"},
    {0x0446, "paIN"}, {0x0018, "ro"}, {0x0418, "roRO"}, {0x0019, "ru"}, {0x0419, "ruRU"}, {0x004F, "sa"},
    {0x044F, "saIN"}, {0x001B, "sk"}, {0x041B, "skSK"}, {0x0024, "sl"}, {0x0424, "slSI"}, {0x000A, "es"},
    {0x2C0A, "esAR"}, {0x400A, "esBO"}, {0x340A, "esCL"}, {0x240A, "esCO"}, {0x140A, "esCR"}, {0x1C0A, "esDO"},
    {0x300A, "esEC"}, {0x440A, "esSV"}, {0x100A, "esGT"}, {0x480A, "esHN"}, {0x080A, "esMX"}, {0x4C0A, "esNI"},
    {0x180A, "esPA"}, {0x3C0A, "esPY"}, {0x280A, "esPE"}, {0x500A, "esPR"}, {0x0C0A, "esES"}, {0x380A, "esUY"},
    {0x200A, "esVE"}, {0x0041, "sw"}, {0x0441, "swKE"}, {0x001D, "sv"}, {0x081D, "svFI"}, {0x041D, "svSE"},
    {0x005A, "syr"}, {0x045A, "syrSY"}, {0x0049, "ta"}, {0x0449, "taIN"}, {0x0044, "tt"}, {0x0444, "ttRU"},
    {0x004A, "te"}, {0x044A, "teIN"}, {0x001E, "th"}, {0x041E, "thTH"}, {0x001F, "tr"}, {0x041F, "trTR"},
    {0x0022, "uk"}, {0x0422, "ukUA"}, {0x0020, "ur"}, {0x0420, "urPK"}, {0x0043, "uz"}, {0x002A, "vi"},
    {0x042A, "viVN"},
};

std::int32_t LocaleIdOfPosixName(const std::string& name)
{
    const std::size_t end = name.find_first_of(".@");
    const std::string locale = name.substr(0, end);
    const std::size_t underscore = locale.find('_');
    const std::string language = locale.substr(0, underscore);
    const std::string country = underscore == std::string::npos ? std::string() : locale.substr(underscore + 1);
    if (language.empty() || language == "C" || language == "POSIX")
        return 0;
    for (const std::string& wanted : {language + country, language})
        for (const LocaleIdName& row : kLocaleIdNames)
            if (wanted == row.name)
                return row.id;
    return 0;
}

} // namespace oslayer
