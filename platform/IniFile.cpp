#include "platform/IniFile.h"

#include <optional>

#include "platform/FileOps.h"
#include "platform/Text.h"
#include "platform/Utf8.h"

namespace ovt::platform {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LittleEndianMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigEndianMark = "\xFE\xFF";

/** The file's text in UTF-8, as its byte-order mark says, else as its bytes show. */
std::string DecodeIniText(std::string_view bytes)
{
    if (bytes.starts_with(kUtf8Mark))
        return std::string(bytes.substr(kUtf8Mark.size()));
    if (bytes.starts_with(kUtf16LittleEndianMark))
        return Utf16BytesToUtf8(bytes.substr(kUtf16LittleEndianMark.size()), EByteOrder::LittleEndian);
    if (bytes.starts_with(kUtf16BigEndianMark))
        return Utf16BytesToUtf8(bytes.substr(kUtf16BigEndianMark.size()), EByteOrder::BigEndian);
    return IsValidUtf8(bytes) ? std::string(bytes) : DecodeAnsiText(bytes);
}

// A value in a matching pair of double or single quotes loses them, as the Windows reader does.
std::string_view Unquote(std::string_view value)
{
    const bool bQuoted =
        value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
    return bQuoted ? value.substr(1, value.size() - 2) : value;
}

/** The value of key in section of the INI text, by the rules ReadIniValue gives. */
std::string FindIniValue(std::string_view text, const std::string& section, const std::string& key)
{
    bool inSection = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = TrimBlanks(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            inSection = close != std::string_view::npos &&
                        EqualIgnoringAsciiCase(TrimBlanks(line.substr(1, close - 1)), section);
            continue;
        }
        const auto equals = line.find('=');
        if (inSection && equals != std::string_view::npos &&
            EqualIgnoringAsciiCase(TrimBlanks(line.substr(0, equals)), key))
            return CutUtf8(Unquote(TrimBlanks(line.substr(equals + 1))), kMaxIniValueBytes);
    }
    return {};
}

} // namespace

std::string ReadIniValue(const std::string& filePath, const std::string& section, const std::string& key)
{
    const std::optional<std::string> bytes = ReadFileContent(filePath, kMaxIniFileBytes);
    return bytes ? FindIniValue(DecodeIniText(*bytes), section, key) : std::string();
}

} // namespace ovt::platform
