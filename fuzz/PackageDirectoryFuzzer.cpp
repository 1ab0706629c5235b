// The tail of a zip package, as zip_directory takes it (4 bytes of how much lies before it, then
// the tail), carried on as the package protocol does: into the package model, through the checks
// that come before a package is saved, and through its manifest. No accepted name may leave the
// unpack folder, and an accepted package must read back from its manifest.

#include "common/FuzzSupport.h"
#include "services/downloader/CFilePath.h"
#include "services/downloader/source/io/UnpackTypes.h"
#include "services/downloader/source/protocols/ContentProtocolUtilities.h"
#include "services/downloader/source/protocols/PackageFile.h"
#include "services/downloader/source/protocols/ZipFileInfo.h"

#include <QBuffer>
#include <QFile>

#include <vector>

using namespace Velmar::Downloader;
using VelmarFuzz::check;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const quint32 before = quint32(data[0]) | quint32(data[1]) << 8 | quint32(data[2]) << 16 | quint32(data[3]) << 24;
    std::vector<unsigned char> tail(data + 4, data + size);
    const qint64 fileSize = qint64(before) + qint64(tail.size());
    MemBuffer buffer(tail.data(), static_cast<unsigned>(tail.size()), false);
    ZipFileInfo info;
    qint64 required = -1;
    if (!info.ReadCentralDirectory(buffer, fileSize, &required))
        return 0;
    PackageFile package;
    package.LoadFromZipFileInfo(info);
    const QString root = QString::fromStdString(VelmarFuzz::scratchFolder()) + "/unpack/";
    if (!ContentProtocolUtilities::VerifyPackageFile(root, fileSize, QStringLiteral("T"), QStringLiteral("P"), package))
        return 0;

    for (const PackageFileEntry* entry : package.GetEntries()) {
        check(IsContainedPackageName(entry->GetFileName()), "an accepted name follows the name rule");
        const CFilePath path = CFilePath::Absolutize(root, entry->GetFileName());
        check(path.IsSubdirOf(CFilePath(root)) || CFilePath(path.GetDirectory()) == CFilePath(root),
              "an accepted name stays in the unpack folder");
    }

    QBuffer written;
    written.open(QIODevice::WriteOnly);
    if (!package.SaveManifest(written))
        return 0; // a name the line form cannot carry
    const std::string path = VelmarFuzz::writeScratchFile(
        "directory.pkg", reinterpret_cast<const uint8_t*>(written.data().constData()), size_t(written.data().size()));
    PackageFile again;
    check(again.LoadFromManifest(QString::fromStdString(path)), "an accepted package reads back from its manifest");
    check(again.GetEntries().size() == package.GetEntries().size(), "with every entry");
    for (int i = 0; i < package.GetEntries().size(); ++i)
        check(again.GetEntries()[i]->GetFileName() == package.GetEntries()[i]->GetFileName()
                  && again.GetEntries()[i]->GetOffsetToHeader() == package.GetEntries()[i]->GetOffsetToHeader(),
              "in the same order");
    return 0;
}
