#include "oslayer/CaseInsensitivePath.h"

#include "oslayer/CaseFold.h"
#include "oslayer/Utf.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace oslayer {

namespace {

bool PathExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string Join(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::vector<std::string> Components(const std::string& relative)
{
    std::vector<std::string> out;
    std::string::size_type start = 0;
    while (start <= relative.size()) {
        const auto slash = relative.find('/', start);
        const auto end = slash == std::string::npos ? relative.size() : slash;
        std::string part = relative.substr(start, end - start);
        if (!part.empty() && part != ".")
            out.push_back(std::move(part));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return out;
}

bool CodeUnitLess(const std::string& a, const std::string& b)
{
    return Utf8ToUtf16(a) < Utf8ToUtf16(b);
}

} // namespace

bool IsContainedRelativePath(const std::string& relative)
{
    if (relative.empty() || relative.front() == '/')
        return false;
    std::string::size_type start = 0;
    while (true) {
        const auto slash = relative.find('/', start);
        const auto end = slash == std::string::npos ? relative.size() : slash;
        if (relative.compare(start, end - start, "..") == 0 && end - start == 2)
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

std::vector<std::string> ListFolderSorted(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), CodeUnitLess);
    return names;
}

std::vector<std::vector<std::string>> FindCaseClashes(const std::vector<std::string>& names)
{
    std::map<std::u16string, std::vector<std::string>> byKey;
    for (const std::string& name : names)
        byKey[FoldCase(Utf8ToUtf16(name))].push_back(name);
    std::vector<std::vector<std::string>> clashes;
    for (auto& entry : byKey) {
        if (entry.second.size() < 2)
            continue;
        std::sort(entry.second.begin(), entry.second.end(), CodeUnitLess);
        clashes.push_back(std::move(entry.second));
    }
    return clashes;
}

const CaseInsensitiveLookup::Listing& CaseInsensitiveLookup::FolderListing(const std::string& folder)
{
    auto it = mListings.find(folder);
    if (it == mListings.end()) {
        Listing listing;
        for (std::string& name : ListFolderSorted(folder))
            listing[FoldCase(Utf8ToUtf16(name))].push_back(std::move(name));
        it = mListings.emplace(folder, std::move(listing)).first;
    }
    return it->second;
}

bool CaseInsensitiveLookup::Find(const std::string& base, const std::string& relative,
                                 std::string& found)
{
    if (!IsContainedRelativePath(relative))
        return false;
    const std::string exact = Join(base, relative);
    if (PathExists(exact)) {
        found = exact;
        return true;
    }

    std::string current = base;
    for (const std::string& component : Components(relative)) {
        const std::string asWritten = Join(current, component);
        if (PathExists(asWritten)) {
            current = asWritten;
            continue;
        }
        const std::string folder =
            (current.size() > 1 && current.back() == '/') ? current.substr(0, current.size() - 1) : current;
        const std::u16string wanted = FoldCase(Utf8ToUtf16(component));
        const Listing& listing = FolderListing(folder);
        const auto found = listing.find(wanted);
        if (found == listing.end())
            return false;
        const std::vector<std::string>& matches = found->second;
        if (matches.size() > 1 && mReported.insert(folder + "/" + Utf16ToUtf8(wanted)).second)
            mClashes.push_back({folder, matches});
        current = Join(current, matches.front());
    }
    found = current;
    return true;
}

std::vector<CaseInsensitiveLookup::Clash> CaseInsensitiveLookup::TakeClashes()
{
    std::vector<Clash> out;
    out.swap(mClashes);
    return out;
}

void CaseInsensitiveLookup::Clear()
{
    mListings.clear();
}

} // namespace oslayer
