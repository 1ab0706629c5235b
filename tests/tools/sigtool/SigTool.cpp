// velmar_sigtool sign <file> <cert.pem> <key.pem>    sign as the build signs its programs
// velmar_sigtool split <file> <body> <signature.der> the signed parts, for the openssl command
#include "oslayer/EmbeddedSignature.h"

#include <cstdio>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

namespace {

int sign(const std::string& file, const std::string& cert, const std::string& key)
{
    const std::string args[] = {
        VELMAR_CMAKE_COMMAND,
        "-DVELMAR_SIGN_ACTION=sign",
        "-DVELMAR_SIGN_FILE=" + file,
        "-DVELMAR_SIGN_CERT=" + cert,
        "-DVELMAR_SIGN_KEY=" + key,
        std::string("-DVELMAR_OPENSSL=") + VELMAR_OPENSSL,
        "-P",
        VELMAR_SIGNING_SCRIPT,
    };
    char* argv[sizeof args / sizeof args[0] + 1] = {};
    for (size_t i = 0; i < sizeof args / sizeof args[0]; ++i)
        argv[i] = const_cast<char*>(args[i].c_str());
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
        return 1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

bool writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return static_cast<bool>(out);
}

int split(const std::string& file, const std::string& bodyPath, const std::string& signaturePath)
{
    std::string body;
    std::string signature;
    if (oslayer::ReadEmbeddedSignature(file, body, signature) != oslayer::ERROR_SUCCESS) {
        std::fprintf(stderr, "%s carries no embedded signature\n", file.c_str());
        return 1;
    }
    return writeFile(bodyPath, body) && writeFile(signaturePath, signature) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "sign" && argc == 5)
        return sign(argv[2], argv[3], argv[4]);
    if (command == "split" && argc == 5)
        return split(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: %s sign <file> <cert.pem> <key.pem>\n"
                         "       %s split <file> <body> <signature.der>\n", argv[0], argv[0]);
    return 2;
}
