#include "services/common/VersionInfo.h"

#include <QVersionNumber>

#include <tuple>

namespace Velmar {

namespace {

auto asTuple(const VersionInfo& v)
{
    return std::make_tuple(v.GetMajor(), v.GetMinor(), v.GetBuild(), v.GetRev());
}

} // namespace

VersionInfo::VersionInfo(int major, int minor, int build, int revision)
    : mMajor(major), mMinor(minor), mBuild(build), mRevision(revision)
{
}

VersionInfo::VersionInfo(const QString& text) : VersionInfo()
{
    // QVersionNumber stops at the first part that is not a number or does not fit an int, which
    // is exactly the leniency callers rely on for texts such as "1.2.3-beta".
    const QVersionNumber parsed = QVersionNumber::fromString(text);
    int* const parts[] = {&mMajor, &mMinor, &mBuild, &mRevision};
    const int count = qMin(parsed.segmentCount(), 4);
    for (int i = 0; i < count; ++i)
        *parts[i] = parsed.segmentAt(i);
}

bool VersionInfo::operator==(const VersionInfo& other) const { return asTuple(*this) == asTuple(other); }
bool VersionInfo::operator!=(const VersionInfo& other) const { return !(*this == other); }
bool VersionInfo::operator<(const VersionInfo& other) const { return asTuple(*this) < asTuple(other); }
bool VersionInfo::operator>(const VersionInfo& other) const { return other < *this; }
bool VersionInfo::operator>=(const VersionInfo& other) const { return !(*this < other); }

QString VersionInfo::ToStr(VersionFormat format) const
{
    QString text = QString::asprintf("%d.%d.%d", mMajor, mMinor, mBuild);
    if (format == FourParts)
        text += QString::asprintf(".%d", mRevision);
    return text;
}

} // namespace Velmar
