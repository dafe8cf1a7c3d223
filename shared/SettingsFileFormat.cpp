/*
 * Converts the text of a settings file to a map of values and back. Parse cuts the text into lines
 * and hands the value part to DecodeValue; Serialize sorts the map's flat names into groups and
 * hands the values to EncodeValue. HoldsAsPlainText ties the two directions together: a text is
 * written bare only if decoding it gives the same text again. Comments, ignored lines and repeated
 * keys do not enter the map, so they are gone once the file is written from it.
 */
#include "shared/SettingsFileFormat.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "platform/Text.h"
#include "shared/SettingsWarnings.h"

namespace ovt {

namespace {

constexpr std::string_view kStringForm = "String";
constexpr std::string_view kByteArrayForm = "ByteArray";

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that IsHexDigit accepts. Setting bit 0x20 turns capitals into small letters,
// so 'B' gives 'b' - 'a' + 10 = 11.
int HexValue(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Takes an unsigned char because the bytes of UTF-8 letters may be negative as plain char and
// would then count as below 0x20.
bool IsControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

/**
 * The escapes of the typed forms. bAsciiOnly also escapes every byte above 0x7F and the characters
 * that Qt's INI reader would take for quotes, list commas, comments or the key's end. A hex digit
 * right after a "\xHH" is escaped too, as that reader takes any number of hex digits.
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
        // On the right bAfterHex still speaks of the previous byte. The bytes 01, 'A', 'g' become
        // "\x01\x41g": 'A' is escaped as a hex digit after an escape, 'g' ends the run.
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

/** The bytes of an escaped body (a backslash written "\\", any byte "\xHH"), or nothing when an
 *  escape is broken. */
std::optional<std::string> Unescape(std::string_view body)
{
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\') {
            out += body[i];
            continue;
        }
        // At a final backslash this is an empty view, not an error, and the escape counts as
        // broken.
        const std::string_view escape = body.substr(i + 1, 3);
        if (escape.starts_with('\\')) {
            out += '\\';
            i += 1;
        } else if (escape.size() == 3 && escape[0] == 'x' && IsHexDigit(escape[1]) && IsHexDigit(escape[2])) {
            out += static_cast<char>(HexValue(escape[1]) * 16 + HexValue(escape[2]));
            i += 3;
        } else {
            return std::nullopt;
        }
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
    // The loop stops at the closing ')' at the latest, so text[open] is valid below. In
    // "@String(a)" open ends at 7, which leaves the name "String" and the body "a".
    while (open < text.size() && ((text[open] | 0x20) >= 'a' && (text[open] | 0x20) <= 'z'))
        ++open;
    if (open == 1 || text[open] != '(')
        return std::nullopt;
    return STypedValue{text.substr(1, open - 1), text.substr(open + 1, text.size() - open - 2)};
}

/** Whether a text written as it stands reads back as the same text. */
bool HoldsAsPlainText(std::string_view bytes)
{
    // Decoding alone would not notice control characters or outer blanks: it is Parse that splits
    // at line feeds and trims, before DecodeValue sees the value.
    if (std::ranges::any_of(bytes, [](char c) { return IsControl(static_cast<unsigned char>(c)); }))
        return false;
    if (platform::TrimBlanks(bytes).size() != bytes.size())
        return false;
    // Catches texts that look typed: "@Foo(1)" would come back as Unreadable, so it is written as
    // "@String(@Foo(1))".
    const SSettingValue readBack = CSettingsFileFormat::DecodeValue(bytes);
    return readBack.type == SSettingValue::EType::Text && readBack.bytes == bytes;
}

} // namespace

void CSettingsFileFormat::Parse(std::string_view text, SettingsMap& map, bool bQuiet)
{
    std::string group;
    int lineNumber = 0;
    for (std::size_t start = 0; start < text.size();) {
        // A last line without a line feed ends at the text's end; start then lies beyond it and
        // the loop finishes.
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
        // A line that opens with '[' but has no ']' is refused even if it contains '='; the group
        // before it stays in force.
        if (line.front() == '[' || equals == std::string_view::npos || key.empty()) {
            if (!bQuiet)
                WarnAboutSettingsOnce("settings line " + std::to_string(lineNumber) +
                                      " is not 'Key=value' and is ignored");
            continue;
        }
        std::string name = group.empty() ? std::string(key) : group + '/' + std::string(key);
        // Entries that the map held before the call also win over the file's lines.
        if (!map.contains(name))
            map.emplace(std::move(name), DecodeValue(platform::TrimBlanks(line.substr(equals + 1))));
    }
}

std::string CSettingsFileFormat::Serialize(const SettingsMap& map)
{
    using Keys = std::map<std::string_view, const SSettingValue*>;
    // The views and pointers refer into map, which outlives them here.
    std::map<std::string_view, Keys> groups;
    for (const auto& [name, value] : map) {
        const std::string_view path = name;
        const std::size_t slash = path.rfind('/');
        const std::string_view group = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
        // Without a slash, npos + 1 wraps to 0 and the whole name is the key. "A/B/Key" goes to
        // group "A/B", which Parse joins to the same name again.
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
    const auto shape = TypedShape(text);
    if (!shape)
        return {SSettingValue::EType::Text, std::string(text)};
    auto bytes = Unescape(shape->body);
    // Form names are compared exactly, so "@string(x)" is unreadable.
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
