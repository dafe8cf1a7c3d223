#include "platform/IniFile.h"

#include <algorithm>
#include <fstream>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "platform/Text.h"
#include "platform/XdgFolders.h"

namespace ovt::platform {

namespace {

bool EqualNoCase(std::string_view a, std::string_view b)
{
    const auto lower = [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    };
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

// The length of the UTF-8 character that starts with this byte; 0 for a byte that starts none.
std::size_t Utf8SequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

bool IsUtf8Continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Cuts to at most maxBytes. Only a UTF-8 character that the cut splits is dropped, whole: every
// byte before it stays, and bytes that are not UTF-8 at all are kept as they are.
std::string CutUtf8(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return std::string(text);
    // The last lead byte before the cut, at most three continuation bytes back.
    std::size_t start = maxBytes;
    while (start > 0 && maxBytes - start < 3 && IsUtf8Continuation(text[start - 1]))
        --start;
    if (start == 0)
        return std::string(text.substr(0, maxBytes));
    const std::size_t lead = start - 1;
    const std::size_t length = Utf8SequenceLength(static_cast<unsigned char>(text[lead]));
    const bool bSplit = length > maxBytes - lead && lead + length <= text.size() &&
                        std::ranges::all_of(text.substr(lead + 1, length - 1), IsUtf8Continuation);
    return std::string(text.substr(0, bSplit ? lead : maxBytes));
}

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
            inSection = close != std::string_view::npos && EqualNoCase(TrimBlanks(text.substr(1, close - 1)), section);
            continue;
        }
        const auto equals = text.find('=');
        if (inSection && equals != std::string_view::npos && EqualNoCase(TrimBlanks(text.substr(0, equals)), key))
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
