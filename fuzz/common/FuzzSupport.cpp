#include "common/FuzzSupport.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace VelmarFuzz {

namespace {

class ScratchFolder {
public:
    ScratchFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmar-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        mPath = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

CString cString(const uint8_t* data, std::size_t size)
{
    const void* nul = size ? std::memchr(data, 0, size) : nullptr;
    CString result;
    result.length = nul ? static_cast<const uint8_t*>(nul) - data : size;
    result.text.reset(new char[result.length + 1]);
    if (result.length)
        std::memcpy(result.text.get(), data, result.length);
    result.text[result.length] = '\0';
    return result;
}

const std::string& scratchFolder()
{
    static const ScratchFolder folder;
    return folder.path();
}

std::string writeScratchFile(const std::string& name, const uint8_t* data, std::size_t size)
{
    const std::string path = scratchFolder() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    check(static_cast<bool>(out), "cannot write the scratch file");
    return path;
}

void silenceQt()
{
    qInstallMessageHandler(dropMessage);
}

void touch(const char* text)
{
    if (!text)
        return;
    // The volatile sink keeps the compiler from dropping the read.
    static volatile std::size_t sink;
    sink = std::strlen(text);
    (void)sink;
}

void check(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

} // namespace VelmarFuzz
