#pragma once

#include <string>
#include <string_view>

#include <QByteArray>
#include <QLoggingCategory>
#include <QMetaType>
#include <QSettings>
#include <QString>

namespace ovt {

/** The settings' log lines: values that cannot be read, named by their key (never the value). */
Q_DECLARE_LOGGING_CATEGORY(lcSettings)

/** A value of the settings file that has the typed shape "@Name(...)" but cannot be decoded. It
 *  reads as a value of the wrong type and is written back as it stood. */
struct SUnreadableSetting
{
    QByteArray text;
};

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
 * The typed forms end at the value's last ')'. Files of earlier versions, whose byte arrays may be
 * quoted ("@ByteArray(...)") with their "\0", "\a"... and one-digit "\xH" escapes, read the same.
 * A value of the shape "@Name(...)" that is neither form, or has a broken escape, is an
 * SUnreadableSetting. Text that is not UTF-8 is carried through QString byte for byte (see
 * TextFromBytes), so it is written back exactly as it was read.
 */
class CSettingsFileFormat
{
public:
    /** The format registered with QSettings (once per process); the quiet one logs no unreadable
     *  lines. */
    static QSettings::Format Format(bool bQuiet = false);

    /** Reads a whole file into map, keys as "Group/Key". Never fails: unreadable lines are skipped,
     *  and logged with their line number unless bQuiet. */
    static void Parse(QByteArrayView content, QSettings::SettingsMap& map, bool bQuiet = false);
    /** The file text of map: keys without a group first, then each group. */
    static QByteArray Serialize(const QSettings::SettingsMap& map);

    /** The value a file's value text stands for (already trimmed). */
    static QVariant DecodeValue(QByteArrayView text);
    /** The text a value is written as; DecodeValue of it gives the value back. */
    static QByteArray EncodeValue(const QVariant& value);

    /** Bytes as text, losslessly: UTF-8 is decoded, every byte that is not part of a valid UTF-8
     *  character becomes the lone surrogate U+DC00 + byte. */
    static QString TextFromBytes(std::string_view bytes);
    /** The bytes TextFromBytes was given. */
    static std::string BytesFromText(const QString& text);
};

} // namespace ovt

Q_DECLARE_METATYPE(ovt::SUnreadableSetting)
