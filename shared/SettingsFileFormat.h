#pragma once

#include <map>
#include <string>
#include <string_view>

namespace ovt {

/** One value of the settings file, as it reads. */
struct SSettingValue
{
    enum class EType
    {
        Text,       ///< a text: bytes, UTF-8 or not, kept exactly (numbers are texts too)
        Bytes,      ///< a byte array (the sealed password)
        Unreadable, ///< the typed shape "@Name(...)" but no form of this format, or a broken escape
    };

    EType type = EType::Text;
    /** The text's or the byte array's bytes; of an unreadable value, its text as it stood in the
     *  file, so that it is written back as it was. */
    std::string bytes;

    bool operator==(const SSettingValue&) const = default;
};

/** The values of a settings file, by "Group/Key" (a key without a group by its name alone). */
using SettingsMap = std::map<std::string, SSettingValue>;

/**
 * The settings file's format, made for people who edit it by hand:
 *
 *   [Group]            a group; keys before the first group belong to none
 *   Key=value          one value a line; the value is everything after the first '=', with the
 *                      blanks at both ends removed, taken literally (',', ';', '\', '"', '=' too)
 *   ; or # comment     a line whose first non-blank character is ';' or '#'
 *
 * The first line of a key wins. Values the program writes and a plain line cannot hold (blanks at
 * either end, control characters, a text that would read as a typed value) are written in a typed
 * form nobody writes by accident, which keeps them exact:
 *
 *   @String(text)      a text whose '\' is written "\\" and whose control characters "\xHH"
 *   @ByteArray(bytes)  a byte array (the sealed password): printable ASCII but '\', '"', ',', ';'
 *                      and '=' as it is, every other byte "\xHH"
 *
 * The typed forms end at the value's last ')'. A value of the shape "@Name(...)" that is neither
 * form, or has a broken escape, is unreadable. Groups and keys are written in the order of their
 * bytes.
 *
 * For an administrator's or user's Qt-based tool, the file also reads through Qt's INI reader
 * (QSettings), which takes every value written here for the same text or byte array.
 */
class CSettingsFileFormat
{
public:
    /** Reads a whole file into map. Never fails: unreadable lines are skipped, and logged with
     *  their line number unless bQuiet. */
    static void Parse(std::string_view content, SettingsMap& map, bool bQuiet = false);
    /** The file text of map: keys without a group first, then each group. */
    static std::string Serialize(const SettingsMap& map);

    /** The value a file's value text stands for (already trimmed). */
    static SSettingValue DecodeValue(std::string_view text);
    /** The text a value is written as; DecodeValue of it gives the value back. */
    static std::string EncodeValue(const SSettingValue& value);
};

} // namespace ovt
