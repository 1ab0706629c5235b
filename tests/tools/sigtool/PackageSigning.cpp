#include "PackageSigning.h"

#include "oslayer/AtomicFile.h"
#include "services/selfupdate/PackageFileList.h"
#include "services/selfupdate/StagedFileList.h"

#include <QCryptographicHash>
#include <QFile>

#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace VelmarTest {

bool signPackageFileList(const std::string& tree, const Signer& signer, const QString& version)
{
    namespace fs = std::filesystem;
    using Velmar::Services::StagedFileList::key;
    const fs::path list = fs::path(tree) / Velmar::Services::PackageFileList::kFileName;
    std::map<QString, QByteArray> digests;
    std::error_code error;
    for (fs::recursive_directory_iterator it(tree, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        const QString relative = QString::fromStdString(path.lexically_relative(tree).generic_string());
        if (path == list)
            continue;
        if (it->is_symlink()) {
            digests[key(relative)] = Velmar::Services::StagedFileList::linkDigest(
                QString::fromStdString(fs::read_symlink(path).generic_string()));
        } else if (it->is_regular_file()) {
            QFile file(QString::fromStdString(path.string()));
            if (!file.open(QIODevice::ReadOnly))
                return false;
            QCryptographicHash hash(QCryptographicHash::Sha256);
            hash.addData(&file);
            digests[key(relative)] = hash.result().toHex();
        }
    }
    std::string text = Velmar::Services::PackageFileList::versionLine(version).toStdString();
    for (const auto& [name, digest] : digests)
        text += digest.toStdString() + " " + name.toStdString() + "\n";
    return !error && oslayer::WriteFileAtomically(list.string(), text, 0644) == oslayer::ERROR_SUCCESS
           && signFile(list.string(), signer) && ::chmod(list.c_str(), 0644) == 0;
}

} // namespace VelmarTest
