#pragma once
// The install folder as the elevated copy holds it: resolved once from "/" without following a
// link, checked on what was opened, made when missing, and from then on reached only through its
// descriptor. The name a caller gave is kept for messages alone: a link re-pointed or a folder
// renamed after the check moves nothing root writes.

#include "ThinSetup/util/ThinSetupError.h"

#include "oslayer/UniqueFd.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <sys/types.h>

namespace Velmar {
namespace ThinSetup {

class InstallFolder {
public:
    // Opens `path` for the account `requester` ((uid_t)-1: none stated). It must lie below the
    // machine's program-files folder, with the folder itself (when it stands) and every folder
    // above it up to the program-files folder root's and writable by no group or other account
    // (the folders missing on the way are made), or be a new
    // folder, made now, whose parent `requester` owns. `registered`: the registry names it as the
    // installed client's folder; it may then also be an existing folder of root's in such a parent.
    // kCreateDirectoryFailed, naming the folder, for anything else.
    ThinSetupError open(const QString& path, uid_t requester, bool registered);

    bool isOpen() const { return mFolder.isValid(); }
    int fd() const { return mFolder.get(); }
    const QString& path() const { return mPath; }
    // Whether open() made the folder.
    bool madeNow() const { return mMadeNow; }

    // The names the folder holds ("." and ".." left out).
    QStringList entries() const;

    // The sub-folder `relative` ("/"-separated plain names; empty: the folder itself), made when
    // missing and never entered through a link; kept open for later calls.
    ThinSetupError subFolder(const QString& relative, int& fd);

    // The folder and everything below it become the administrators' with an empty list that
    // inherits what the folder above passes down; a link is reset itself and never entered, and a
    // file with another name elsewhere is left as it is. An entry of another account's ends the
    // reset with kSetFileFolderPermissionsError naming it (and a Warning): it is not taken over.
    ThinSetupError restrictToAdministrators() const;

    // Whether the folder open as `folderFd` (the install folder or one of subFolder()'s) held
    // `name` when this object first looked: what a copy replaces, and what a killed run left
    // behind, are known from one listing per folder rather than from a call per name. Only names
    // that this process itself changes since are asked for.
    bool held(int folderFd, const QByteArray& name);

    // Flushes every folder reached through subFolder(), so that the names changed in them last.
    void syncFolders() const;

private:
    QString mPath;
    oslayer::UniqueFd mFolder;
    oslayer::UniqueFd mParent;
    bool mMadeNow = false;
    std::map<QString, oslayer::UniqueFd> mSubFolders;
    std::map<int, QSet<QByteArray>> mListings;
};

} // namespace ThinSetup
} // namespace Velmar
