#include "helpers/SymbolSample.h"

#include "helpers/TestEnvironment.h"

#include <cstdlib>
#include <cstdio>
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
                                + "/tests/helpers/symbols/SymbolSample.cpp' 2>&1";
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

std::string buildSamplePdb(const std::string& folder, std::string* error)
{
    const std::string object = buildSymbolSample("clang --target=x86_64-pc-windows-msvc -g -gcodeview", folder, error);
    if (object.empty())
        return {};
    const std::string pdb = folder + "/sample.pdb";
    int exitCode = -1;
    const std::string output = runShell("lld-link /dll /noentry /nodefaultlib /force:unresolved /debug /pdb:'" + pdb
                                            + "' /out:'" + folder + "/sample.dll' '" + object
                                            + "' /export:plainCFunction 2>&1",
                                        &exitCode);
    if (exitCode != 0) {
        if (error)
            *error = output;
        return {};
    }
    return pdb;
}

PdbReference readPdbReference(const std::string& pdb)
{
    PdbReference reference;
    std::vector<std::uint32_t> sections; // virtual addresses, by section number - 1
    // The section headers first, whatever order the tool prints its parts in.
    const std::vector<std::string> lines =
        splitLines(runShell("llvm-pdbutil dump -section-headers '" + pdb + "'; llvm-pdbutil dump -symbols -publics -l '"
                            + pdb + "'"));
    // Offsets of symbols print in decimal, those of lines in hexadecimal.
    auto rva = [&](unsigned section, std::uint32_t offset) {
        return section >= 1 && section <= sections.size() ? sections[section - 1] + offset : 0;
    };
    std::string name, file;
    bool isFunction = false, isPublic = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        unsigned section = 0, offset = 0, size = 0, end = 0, number = 0;
        char text[512];
        if (line.find("virtual address") != std::string::npos && std::sscanf(line.c_str(), " %x", &offset) == 1) {
            sections.push_back(offset);
        } else if (line.find("| S_GPROC32 ") != std::string::npos || line.find("| S_LPROC32 ") != std::string::npos
                   || line.find("| S_PUB32 ") != std::string::npos) {
            const std::size_t open = line.find('`'), close = line.rfind('`');
            name = line.substr(open + 1, close - open - 1);
            isPublic = line.find("S_PUB32") != std::string::npos;
            isFunction = !isPublic;
        } else if (isFunction && std::sscanf(line.c_str(), " parent = %*u, end = %*u, addr = %u:%u, code size = %u",
                                             &section, &offset, &size) == 3) {
            reference.functions.push_back({name, rva(section, offset), size});
            isFunction = false;
        } else if (isPublic && std::sscanf(line.c_str(), " flags = %500[^,], addr = %u:%u", text, &section, &offset) == 3) {
            reference.publics.push_back({name, rva(section, offset), std::string(text).find("function") != std::string::npos});
            isPublic = false;
        } else if (line.find(" (MD5: ") != std::string::npos || line.find(" (None)") != std::string::npos) {
            file = line.substr(0, line.rfind(" ("));
        } else if (std::sscanf(line.c_str(), " %x:%x-%x, line/addr entries = %u", &section, &offset, &end, &size) == 4) {
            const std::uint32_t blockEnd = rva(section, end);
            // The lines after it hold the entries: "line offset !" each.
            for (std::size_t j = i + 1; j < lines.size(); ++j) {
                const char* at = lines[j].c_str();
                int used = 0;
                bool any = false;
                while (std::sscanf(at, " %u %x%n", &number, &offset, &used) == 2) {
                    reference.lines.push_back({rva(section, offset), blockEnd, number, file});
                    any = true;
                    at += used;
                    while (*at == ' ' || *at == '!')
                        ++at;
                }
                if (!any)
                    break;
            }
        }
    }
    return reference;
}

const SamplePdb& samplePdb()
{
    static const SamplePdb built = [] {
        SamplePdb pdb;
        std::string error;
        pdb.path = buildSamplePdb(makeTempDir("pdb"), &error);
        if (pdb.path.empty())
            std::fprintf(stderr, "the sample's program database: %s\n", error.c_str());
        else
            pdb.reference = readPdbReference(pdb.path);
        return pdb;
    }();
    return built;
}

} // namespace VelmarTest
