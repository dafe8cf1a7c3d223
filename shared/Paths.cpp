/*
 * Joins, splits and tests paths purely as text, without asking the file system.
 */
#include "shared/Paths.h"

#include <cctype>
#include <string_view>

namespace ovt {

namespace {

#ifdef _WIN32
// Windows takes both; paths it gives (GetModuleFileNameA, ovt.ini) use the backslash.
constexpr char kSeparator = '\\';
constexpr std::string_view kSeparators = "\\/";
#else
constexpr char kSeparator = '/';
constexpr std::string_view kSeparators = "/";
#endif

} // namespace

std::string JoinPath(const std::string& dir, const std::string& name)
{
    if (dir.empty())
        return name;
    return kSeparators.find(dir.back()) != std::string_view::npos ? dir + name : dir + kSeparator + name;
}

std::string FolderOf(const std::string& path)
{
    const auto separator = path.find_last_of(kSeparators);
    // Keeping the separator lets a name be appended directly: "/a/b" gives "/a/", and "/" stays
    // "/".
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

bool IsAbsolutePath(const std::string& path)
{
    const auto isSeparator = [&path](std::size_t at) {
        // The bounds test comes first, so an empty or short path is simply not absolute.
        return at < path.size() && kSeparators.find(path[at]) != std::string_view::npos;
    };
#ifdef _WIN32
    const bool bDrive = path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
    // "C:\x" and "\\host\share" pass; "C:x" and "\x" do not, since they depend on a current folder
    // or drive.
    return (bDrive && isSeparator(2)) || (isSeparator(0) && isSeparator(1));
#else
    return isSeparator(0);
#endif
}

} // namespace ovt
