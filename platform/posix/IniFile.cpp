#include "platform/IniFile.h"

#include <fstream>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "platform/Text.h"
#include "platform/Utf8.h"
#include "platform/XdgFolders.h"

namespace ovt::platform {

namespace {

// A value in a matching pair of double or single quotes loses them, as the Windows reader does.
std::string_view Unquote(std::string_view value)
{
    const bool bQuoted =
        value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
    return bQuoted ? value.substr(1, value.size() - 2) : value;
}

} // namespace

std::string ReadIniValue(const std::string& filePath, const std::string& section, const std::string& key)
{
    std::ifstream in(filePath, std::ios::binary);
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        const std::string_view text = TrimBlanks(line);
        if (text.empty() || text.front() == ';')
            continue;
        if (text.front() == '[') {
            const auto close = text.find(']');
            inSection = close != std::string_view::npos &&
                        EqualIgnoringAsciiCase(TrimBlanks(text.substr(1, close - 1)), section);
            continue;
        }
        const auto equals = text.find('=');
        if (inSection && equals != std::string_view::npos &&
            EqualIgnoringAsciiCase(TrimBlanks(text.substr(0, equals)), key))
            return CutUtf8(Unquote(TrimBlanks(text.substr(equals + 1))), kMaxIniValueBytes);
    }
    return {};
}

std::string LocateConfigFile(const std::string& fileName)
{
    std::vector<std::string> folders = XdgConfigDirs();
    const std::string userFolder = XdgUserPath(EXdgUserFolder::ConfigHome);
    if (!userFolder.empty())
        folders.insert(folders.begin(), userFolder);
    for (const std::string& folder : folders) {
        const std::string path = folder + "/" + fileName;
        struct stat info = {};
        if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            return path;
    }
    return {};
}

} // namespace ovt::platform
