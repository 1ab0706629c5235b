// Version texts: any text gives a version, and the version's own text reads back as itself.

#include "common/FuzzSupport.h"
#include "services/common/VersionInfo.h"

namespace {

void checkVersion(const Velmar::VersionInfo& version)
{
    using Velmar::VersionInfo;
    using VelmarFuzz::check;
    const VersionInfo again(version.ToStr(VersionInfo::FourParts));
    check(again == version, "four parts read back as the same version");
    const VersionInfo three(version.ToStr(VersionInfo::ThreeParts));
    check(three.GetMajor() == version.GetMajor() && three.GetMinor() == version.GetMinor()
              && three.GetBuild() == version.GetBuild() && three.GetRev() == 0,
          "three parts read back with revision 0");
    check(!(version < three) || version.GetRev() < 0, "dropping the revision never makes it larger");
    check((version >= again) && !(version > again) && !(version != again), "comparisons agree");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const int length = static_cast<int>(size);
    checkVersion(Velmar::VersionInfo(QString::fromUtf8(bytes, length)));
    checkVersion(Velmar::VersionInfo(QString::fromLatin1(bytes, length)));
    return 0;
}
