#include "support/SymbolSample.h"

#include "support/TestEnvironment.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace VelmarTest {

namespace {

std::string sourceDir()
{
    const char* dir = std::getenv("VELMAR_SOURCE_DIR");
    return dir ? dir : ".";
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

std::string buildSymbolSample(const std::string& compilerArgs, const std::string& folder, std::string* error)
{
    const std::string object = folder + "/SymbolSample.o";
    const std::string command = compilerArgs + " -w -c -o '" + object + "' '" + sourceDir()
                                + "/tests/support/symbols/SymbolSample.cpp' 2>&1";
    int exitCode = -1;
    const std::string output = runShell(command, &exitCode);
    if (exitCode != 0) {
        if (error)
            *error = command + ": " + output;
        return {};
    }
    return object;
}

std::vector<std::string> definedSymbols(const std::string& lister, const std::string& file)
{
    return definedSymbols(lister, std::vector<std::string>{file});
}

std::vector<std::string> definedSymbols(const std::string& lister, const std::vector<std::string>& files)
{
    std::string command = lister + " --defined-only";
    for (const std::string& file : files)
        command += " '" + file + "'";
    // "address type name", or "type name" for symbols without an address; the "file:" lines
    // that head each file of several have no blank.
    std::vector<std::string> names;
    for (const std::string& line : splitLines(runShell(command + " 2>/dev/null"))) {
        const size_t space = line.rfind(' ');
        if (space != std::string::npos && space + 1 < line.size())
            names.push_back(line.substr(space + 1));
    }
    return names;
}

std::vector<std::string> filterLines(const std::string& command, const std::vector<std::string>& lines)
{
    const std::string input = makeTempDir("filter") + "/input.txt";
    {
        std::ofstream out(input);
        for (const std::string& line : lines)
            out << line << '\n';
    }
    return splitLines(runShell(command + " < '" + input + "'"));
}

} // namespace VelmarTest
