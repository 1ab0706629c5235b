// A package manifest of any bytes: the reader must answer without reading past its text, and a
// manifest it accepts must write out and read back to the same entries.

#include "common/FuzzSupport.h"
#include "services/downloader/source/protocols/PackageFile.h"

#include <QFile>

using namespace Velmar::Downloader;
using VelmarFuzz::check;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = QString::fromStdString(VelmarFuzz::writeScratchFile("input.pkg", data, size));
    PackageFile package;
    if (!package.LoadFromManifest(path))
        return 0;
    for (const PackageFileEntry* entry : package.GetEntries()) {
        VelmarFuzz::touch(entry->GetFileName().toUtf8().constData());
        check(!entry->IsDirectory() || (entry->GetCompressedSize() == 0 && entry->GetUncompressedSize() == 0),
              "a folder has no sizes");
    }
    const QString copy = QString::fromStdString(VelmarFuzz::scratchFolder()) + "/copy.pkg";
    if (!package.SaveManifestFile(copy))
        return 0; // a name the line form cannot carry
    PackageFile again;
    check(again.LoadFromManifest(copy), "a written manifest reads back");
    check(again.GetEntries().size() == package.GetEntries().size(), "the same number of entries");
    for (int i = 0; i < package.GetEntries().size(); ++i) {
        const PackageFileEntry& a = *package.GetEntries()[i];
        const PackageFileEntry& b = *again.GetEntries()[i];
        check(a.GetOffsetToHeader() == b.GetOffsetToHeader() && a.GetCompressedSize() == b.GetCompressedSize()
                  && a.GetFileCRC() == b.GetFileCRC() && a.GetDiskNoStart() == b.GetDiskNoStart(),
              "the same entry after a round trip");
    }
    return 0;
}
