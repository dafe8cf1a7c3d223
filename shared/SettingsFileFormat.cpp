#include "shared/SettingsFileFormat.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/Log.h"
#include "platform/Text.h"

namespace ovt {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kStringForm = "String";
constexpr std::string_view kByteArrayForm = "ByteArray";

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

bool IsControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

/** The length of the valid UTF-8 character at the start of bytes and its code point; 0 when the
 *  bytes there are not one (overlong forms and surrogates are not). */
std::size_t Utf8Character(std::string_view bytes, char32_t& codePoint)
{
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, codePoint = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, codePoint = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, codePoint = lead & 0x07;
    if (length == 0 || bytes.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    const bool bOverlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
    const bool bOutOfRange = codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF);
    return bOverlong || bOutOfRange ? 0 : length;
}

/**
 * A name's UTF-16 code units, one at a time, as earlier versions held it: each valid UTF-8
 * character as its code units, each other byte as the lone surrogate U+DC00 + byte.
 */
class CUtf16Units
{
public:
    explicit CUtf16Units(std::string_view bytes) : m_bytes(bytes) {}

    /** The next unit; false at the end. */
    bool Next(char16_t& unit)
    {
        if (m_lowSurrogate != 0) {
            unit = std::exchange(m_lowSurrogate, char16_t{0});
            return true;
        }
        if (m_bytes.empty())
            return false;
        char32_t codePoint = 0;
        const std::size_t length = Utf8Character(m_bytes, codePoint);
        if (length == 0) {
            unit = static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(m_bytes.front()));
            m_bytes.remove_prefix(1);
            return true;
        }
        m_bytes.remove_prefix(length);
        if (codePoint < 0x10000) {
            unit = static_cast<char16_t>(codePoint);
            return true;
        }
        unit = static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
        m_lowSurrogate = static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        return true;
    }

private:
    std::string_view m_bytes;
    char16_t m_lowSurrogate = 0;
};

/** The order of groups and keys in the file: that of their UTF-16 code units. */
struct SUtf16Order
{
    bool operator()(std::string_view a, std::string_view b) const
    {
        CUtf16Units left(a), right(b);
        char16_t x = 0, y = 0;
        for (;;) {
            const bool bLeft = left.Next(x);
            const bool bRight = right.Next(y);
            if (!bLeft || !bRight)
                return !bLeft && bRight;
            if (x != y)
                return x < y;
        }
    }
};

/**
 * The escapes of the typed forms. bAsciiOnly also escapes every byte above 0x7F and the characters
 * that an INI reader of earlier versions would take for quotes, list commas, comments or the key's
 * end. A hex digit right after a "\xHH" is escaped too, so that a reader that takes any number of
 * hex digits reads the same.
 */
std::string Escape(std::string_view bytes, bool bAsciiOnly)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    bool bAfterHex = false;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
            bAfterHex = false;
            continue;
        }
        const bool bReserved =
            bAsciiOnly && (byte >= 0x80 || std::string_view("\",;=").find(c) != std::string_view::npos);
        bAfterHex = IsControl(byte) || bReserved || (bAfterHex && IsHexDigit(c));
        if (bAfterHex) {
            const char escape[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
            out.append(escape, sizeof escape);
        } else {
            out += c;
        }
    }
    return out;
}

/** The bytes of an escaped body, or nothing when an escape is broken. */
std::optional<std::string> Unescape(std::string_view body)
{
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\') {
            out += body[i];
            continue;
        }
        if (++i == body.size())
            return std::nullopt;
        // Pairs of an escape letter and the byte it stands for.
        static constexpr std::string_view kNamed = "\\\\\"\"0\0a\ab\bf\fn\nr\rt\tv\v"sv;
        if (body[i] == 'x') {
            if (i + 1 == body.size() || !IsHexDigit(body[i + 1]))
                return std::nullopt;
            int value = HexValue(body[++i]);
            if (i + 1 < body.size() && IsHexDigit(body[i + 1]))
                value = value * 16 + HexValue(body[++i]);
            out += static_cast<char>(value);
            continue;
        }
        std::size_t named = 0;
        while (named < kNamed.size() && kNamed[named] != body[i])
            named += 2;
        if (named >= kNamed.size())
            return std::nullopt;
        out += kNamed[named + 1];
    }
    return out;
}

struct STypedValue
{
    std::string_view name;
    std::string_view body;
};

/** "@Name(body)" split into its parts; nothing when the text does not have that shape. */
std::optional<STypedValue> TypedShape(std::string_view text)
{
    if (text.size() < 4 || text.front() != '@' || text.back() != ')')
        return std::nullopt;
    std::size_t open = 1;
    while (open < text.size() && ((text[open] | 0x20) >= 'a' && (text[open] | 0x20) <= 'z'))
        ++open;
    if (open == 1 || text[open] != '(')
        return std::nullopt;
    return STypedValue{text.substr(1, open - 1), text.substr(open + 1, text.size() - open - 2)};
}

/** Whether a text written as it stands reads back as the same text. */
bool HoldsAsPlainText(std::string_view bytes)
{
    if (std::ranges::any_of(bytes, [](char c) { return IsControl(static_cast<unsigned char>(c)); }))
        return false;
    if (platform::TrimBlanks(bytes).size() != bytes.size())
        return false;
    const SSettingValue readBack = CSettingsFileFormat::DecodeValue(bytes);
    return readBack.type == SSettingValue::EType::Text && readBack.bytes == bytes;
}

} // namespace

void CSettingsFileFormat::Parse(std::string_view text, SettingsMap& map, bool bQuiet)
{
    std::string group;
    int lineNumber = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = platform::TrimBlanks(text.substr(start, end - start));
        start = end + 1;
        ++lineNumber;
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        const std::size_t close = line.find(']');
        if (line.front() == '[' && close != std::string_view::npos) {
            group = platform::TrimBlanks(line.substr(1, close - 1));
            continue;
        }
        const std::size_t equals = line.find('=');
        const std::string_view key = platform::TrimBlanks(line.substr(0, equals));
        if (line.front() == '[' || equals == std::string_view::npos || key.empty()) {
            if (!bQuiet)
                Log(ELogLevel::Warning, lcSettings, "settings line %d is not 'Key=value' and is ignored", lineNumber);
            continue;
        }
        std::string name = group.empty() ? std::string(key) : group + '/' + std::string(key);
        if (!map.contains(name))
            map.emplace(std::move(name), DecodeValue(platform::TrimBlanks(line.substr(equals + 1))));
    }
}

std::string CSettingsFileFormat::Serialize(const SettingsMap& map)
{
    using Keys = std::map<std::string_view, const SSettingValue*, SUtf16Order>;
    std::map<std::string_view, Keys, SUtf16Order> groups;
    for (const auto& [name, value] : map) {
        const std::string_view path = name;
        const std::size_t slash = path.rfind('/');
        const std::string_view group = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
        groups[group][path.substr(slash + 1)] = &value;
    }
    std::string content;
    // Keys without a group come first: after a group's name they would belong to it.
    for (const auto& [group, keys] : groups) {
        if (!group.empty())
            content.append(content.empty() ? "" : "\n").append("[").append(group).append("]\n");
        for (const auto& [key, value] : keys)
            content.append(key).append("=").append(EncodeValue(*value)).append("\n");
    }
    return content;
}

SSettingValue CSettingsFileFormat::DecodeValue(std::string_view text)
{
    std::string_view typed = text;
    // Earlier versions put quotes around a typed value holding ',', ';' or '='.
    if (typed.size() >= 2 && typed.front() == '"' && typed.back() == '"' &&
        TypedShape(typed.substr(1, typed.size() - 2)))
        typed = typed.substr(1, typed.size() - 2);
    const auto shape = TypedShape(typed);
    if (!shape)
        return {SSettingValue::EType::Text, std::string(text)};
    auto bytes = Unescape(shape->body);
    if (bytes && shape->name == kByteArrayForm)
        return {SSettingValue::EType::Bytes, std::move(*bytes)};
    if (bytes && shape->name == kStringForm)
        return {SSettingValue::EType::Text, std::move(*bytes)};
    return {SSettingValue::EType::Unreadable, std::string(text)};
}

std::string CSettingsFileFormat::EncodeValue(const SSettingValue& value)
{
    switch (value.type) {
    case SSettingValue::EType::Unreadable:
        return value.bytes;
    case SSettingValue::EType::Bytes:
        return "@ByteArray(" + Escape(value.bytes, true) + ')';
    case SSettingValue::EType::Text:
        break;
    }
    if (HoldsAsPlainText(value.bytes))
        return value.bytes;
    return "@String(" + Escape(value.bytes, false) + ')';
}

} // namespace ovt
