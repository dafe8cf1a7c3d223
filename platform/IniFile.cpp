#include "platform/IniFile.h"

#include <algorithm>
#include <fstream>
#include <string_view>

#include <QStandardPaths>
#include <QString>

#include "platform/Text.h"

namespace ovt::platform {

namespace {

bool EqualNoCase(std::string_view a, std::string_view b)
{
    const auto lower = [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    };
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

// Cuts to at most maxBytes without leaving half of a UTF-8 character at the end.
std::string CutUtf8(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return std::string(text);
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end));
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
            return CutUtf8(TrimBlanks(text.substr(equals + 1)), kMaxIniValueBytes);
    }
    return {};
}

std::string LocateConfigFile(const std::string& fileName)
{
    return QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QString::fromStdString(fileName))
        .toStdString();
}

} // namespace ovt::platform
