// Names from outside as the package protocol's clean-ups meet them (delete patterns, CRC map keys,
// manifest entries), looked up below an unpack folder that holds files, folders in other case and
// links that lead out of it: whatever is found lies strictly below the folder and is reached
// through no link; nothing on disk changes.

#include "common/FuzzSupport.h"

#include "services/downloader/source/protocols/ContentProtocolPackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

using Velmar::Downloader::ContentProtocolPackage;
using VelmarFuzz::check;

namespace {

struct Tree {
    QString root;
    QString rootCanonical;
    Tree()
    {
        VelmarFuzz::silenceQt();
        const QString base = QString::fromStdString(VelmarFuzz::scratchFolder());
        root = base + "/unpack";
        QDir().mkpath(root + "/Data/Sub");
        QDir().mkpath(base + "/outside");
        for (const QString& name : {root + "/Data/x.pak", root + "/Data/Sub/y.DAT", root + "/Game.exe_Pkg_STAGED",
                                    base + "/outside/sentinel", base + "/sentinel"}) {
            QFile file(name);
            file.open(QIODevice::WriteOnly);
            file.write("x");
        }
        QFile::link(base + "/outside", root + "/linked");
        QFile::link(base + "/outside/sentinel", root + "/Data/link.pak");
        rootCanonical = QFileInfo(root).canonicalFilePath();
    }
};

bool passesLink(const QString& root, const QString& path)
{
    for (QString at = path; at.size() > root.size(); at = QFileInfo(at).path()) {
        if (QFileInfo(at).isSymLink())
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Tree tree;
    const QString name = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QString path;
    const ContentProtocolPackage::PathBelow kind = ContentProtocolPackage::FindPathBelow(tree.root, name, path);
    if (kind == ContentProtocolPackage::PathBelow::File || kind == ContentProtocolPackage::PathBelow::Folder) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        check(canonical.startsWith(tree.rootCanonical + "/"), "a name found outside the unpack folder");
        check(!passesLink(tree.root, path), "a name found through a link");
        check(QFileInfo(path).exists(), "a found name that does not exist");
    } else {
        check(path.isEmpty(), "a path given for a name not found");
    }
    return 0;
}
