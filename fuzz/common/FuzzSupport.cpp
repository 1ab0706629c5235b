#include "common/FuzzSupport.h"

#include <QtGlobal>

// The replaceable source is the older interface that libcrypto 3 still honours.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>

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

std::uint64_t gDraws = 0;

int libcryptoBytes(unsigned char* buffer, int length)
{
    randomBytes(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
    return 1;
}

int libcryptoReady()
{
    return 1;
}

const RAND_METHOD kFixedMethod = {nullptr, libcryptoBytes, nullptr, nullptr, libcryptoBytes, libcryptoReady};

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

const std::string& machineRoot()
{
    static const std::string root = [] {
        const std::string path = scratchFolder() + "/machine";
        std::error_code failed;
        std::filesystem::create_directories(path, failed);
        check(!failed, "cannot make the machine folder");
        setenv("VELMAR_MACHINE_ROOT", path.c_str(), 1);
        return path;
    }();
    return root;
}

namespace {

// Before any input, and before a fuzzer's own start-up reads a setting.
[[maybe_unused]] const bool kOwnMachine = !machineRoot().empty();

} // namespace

std::string writeScratchFile(const std::string& name, const uint8_t* data, std::size_t size)
{
    const std::string path = scratchFolder() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    check(static_cast<bool>(out), "cannot write the scratch file");
    return path;
}

void restartRandom()
{
    gDraws = 0;
}

void randomBytes(std::uint8_t* buffer, std::size_t length)
{
    // splitmix64 over a counter.
    for (std::size_t i = 0; i < length; ++i) {
        std::uint64_t z = (++gDraws) * 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        buffer[i] = static_cast<std::uint8_t>(z ^ (z >> 31));
    }
}

void fixLibcryptoRandom()
{
    check(RAND_set_rand_method(&kFixedMethod) == 1, "libcrypto takes the fixed random source");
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
