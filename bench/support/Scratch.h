#pragma once
// A benchmark's scratch folder (removed when the program ends), paths in it, and shell steps that
// prepare inputs outside the timed part: a step that fails ends the run, since every figure after
// it would measure something else.

#include <QLatin1Char>
#include <QLatin1String>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>

namespace VelmarBench {

inline QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

inline std::string at(const char* name)
{
    return (scratch().path() + QLatin1Char('/') + QLatin1String(name)).toStdString();
}

inline void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        std::abort();
}

// An empty folder at `path`.
inline void freshFolder(const std::string& path)
{
    run("rm -rf '" + path + "' && mkdir -p '" + path + "'");
}

} // namespace VelmarBench
