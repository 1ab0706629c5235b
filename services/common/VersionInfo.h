#pragma once

#include <QString>

namespace Velmar {

// A four-part version (major.minor.build.revision) as the programs hold it: the client being
// installed, plug-ins read from their version resources, and Windows itself.
class VersionInfo {
public:
    // Any value other than FourParts prints three parts; the type holds any int, so any is valid.
    enum VersionFormat : int {
        FourParts = 0,
        ThreeParts = 1,
    };

    VersionInfo(int major = 0, int minor = 0, int build = 0, int revision = 0);
    // Lenient: reads dotted numbers from the start and ignores whatever follows; never fails.
    VersionInfo(const QString& text);

    int GetMajor() const { return mMajor; }
    int GetMinor() const { return mMinor; }
    int GetBuild() const { return mBuild; }
    int GetRev() const { return mRevision; }

    bool operator==(const VersionInfo& other) const;
    bool operator!=(const VersionInfo& other) const;
    bool operator<(const VersionInfo& other) const;
    bool operator>(const VersionInfo& other) const;
    bool operator>=(const VersionInfo& other) const;

    QString ToStr(VersionFormat format) const;

private:
    int mMajor;
    int mMinor;
    int mBuild;
    int mRevision;
};

} // namespace Velmar
