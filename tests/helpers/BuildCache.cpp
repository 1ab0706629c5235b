#include "BuildCache.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace VelmarTest {

namespace {

std::string hashText(const std::string& text)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
        .toHex()
        .left(24)
        .toStdString();
}

} // namespace

std::string fileIdentity(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":"
           + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

std::string cachedBuildFile(const std::string& area, const std::vector<std::string>& sources, const std::string& recipe,
                            const std::function<bool(const std::string& path)>& make)
{
    const char* binary = std::getenv("VELMAR_BINARY_DIR");
    if (!binary || !*binary)
        return {};
    std::string identity;
    for (const std::string& source : sources) {
        const std::string built = fileIdentity(source);
        if (built.empty())
            return {};
        identity += source + ":" + built + "\n";
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path folder = fs::path(binary) / "test-cache" / area;
    const fs::path build = folder / hashText(identity);
    if (!fs::is_directory(build, ec)) {
        fs::create_directories(build, ec);
        if (ec)
            return {};
        for (const fs::directory_entry& earlier : fs::directory_iterator(folder, ec))
            if (earlier.path() != build)
                fs::remove_all(earlier.path(), ec);
    }
    const std::string entry = (build / hashText(recipe)).string();
    if (::access(entry.c_str(), R_OK) == 0)
        return entry;
    // Made under a name of this maker's own and renamed into place: makers that race each make a
    // whole file, and the last rename wins with the same content.
    static std::atomic<unsigned> serial {0};
    const std::string making = entry + ".making." + std::to_string(::getpid()) + "." + std::to_string(serial++);
    if (!make(making) || std::rename(making.c_str(), entry.c_str()) != 0) {
        std::remove(making.c_str());
        return {};
    }
    return entry;
}

bool copyCachedFile(const std::string& cached, const std::string& to, unsigned mode)
{
    const std::string placing = to + ".placing";
    std::error_code ec;
    std::filesystem::copy_file(cached, placing, std::filesystem::copy_options::overwrite_existing, ec);
    const bool ok = !ec && ::chmod(placing.c_str(), mode) == 0 && std::rename(placing.c_str(), to.c_str()) == 0;
    if (!ok)
        std::remove(placing.c_str());
    return ok;
}

} // namespace VelmarTest
