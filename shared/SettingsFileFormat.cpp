#include "shared/SettingsFileFormat.h"

#include <algorithm>
#include <optional>

#include <QIODevice>
#include <QLoggingCategory>

#include "platform/Text.h"

namespace ovt {

Q_LOGGING_CATEGORY(lcSettings, "ovt.settings")

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kStringForm = "String";
constexpr std::string_view kByteArrayForm = "ByteArray";

std::string_view View(QByteArrayView bytes)
{
    return {bytes.data(), static_cast<std::size_t>(bytes.size())};
}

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

void AppendUtf8(std::string& out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

/**
 * The escapes of the typed forms. bAsciiOnly also escapes every byte above 0x7F and the characters
 * that an INI reader of earlier versions would take for quotes, list commas, comments or the key's
 * end. A hex digit right after a "\xHH" is escaped too, so that a reader that takes any number of
 * hex digits reads the same.
 */
QByteArray Escape(std::string_view bytes, bool bAsciiOnly)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray out;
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
bool HoldsAsPlainText(std::string_view bytes, const QString& text)
{
    if (std::ranges::any_of(bytes, [](char c) { return IsControl(static_cast<unsigned char>(c)); }))
        return false;
    if (platform::TrimBlanks(bytes).size() != bytes.size())
        return false;
    const QVariant readBack = CSettingsFileFormat::DecodeValue(QByteArrayView(bytes.data(), bytes.size()));
    return readBack.typeId() == QMetaType::QString && readBack.toString() == text;
}

bool ReadDevice(QIODevice& device, QSettings::SettingsMap& map)
{
    CSettingsFileFormat::Parse(device.readAll(), map);
    return true;
}

bool ReadDeviceQuietly(QIODevice& device, QSettings::SettingsMap& map)
{
    CSettingsFileFormat::Parse(device.readAll(), map, true);
    return true;
}

bool WriteDevice(QIODevice& device, const QSettings::SettingsMap& map)
{
    const QByteArray content = CSettingsFileFormat::Serialize(map);
    return device.write(content) == content.size();
}

} // namespace

QSettings::Format CSettingsFileFormat::Format(bool bQuiet)
{
    static const QSettings::Format format = QSettings::registerFormat("conf", &ReadDevice, &WriteDevice);
    static const QSettings::Format quietFormat = QSettings::registerFormat("conf", &ReadDeviceQuietly, &WriteDevice);
    return bQuiet ? quietFormat : format;
}

void CSettingsFileFormat::Parse(QByteArrayView content, QSettings::SettingsMap& map, bool bQuiet)
{
    const std::string_view text = View(content);
    QString group;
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
            group = TextFromBytes(platform::TrimBlanks(line.substr(1, close - 1)));
            continue;
        }
        const std::size_t equals = line.find('=');
        const std::string_view key = platform::TrimBlanks(line.substr(0, equals));
        if (line.front() == '[' || equals == std::string_view::npos || key.empty()) {
            if (!bQuiet)
                qCWarning(lcSettings, "settings line %d is not 'Key=value' and is ignored", lineNumber);
            continue;
        }
        const QString name = group.isEmpty() ? TextFromBytes(key) : group + '/' + TextFromBytes(key);
        if (!map.contains(name)) {
            const std::string_view value = platform::TrimBlanks(line.substr(equals + 1));
            map.insert(name, DecodeValue(QByteArrayView(value.data(), value.size())));
        }
    }
}

QByteArray CSettingsFileFormat::Serialize(const QSettings::SettingsMap& map)
{
    QMap<QString, QByteArray> groups;
    for (auto it = map.begin(); it != map.end(); ++it) {
        const qsizetype slash = it.key().lastIndexOf('/');
        const QString group = slash < 0 ? QString() : it.key().left(slash);
        const QString key = it.key().mid(slash + 1);
        groups[group] += QByteArray::fromStdString(BytesFromText(key)) + '=' + EncodeValue(it.value()) + '\n';
    }
    QByteArray content;
    // Keys without a group come first: after a group's name they would belong to it.
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        if (!it.key().isEmpty())
            content +=
                (content.isEmpty() ? "" : "\n") + ('[' + QByteArray::fromStdString(BytesFromText(it.key())) + "]\n");
        content += it.value();
    }
    return content;
}

QVariant CSettingsFileFormat::DecodeValue(QByteArrayView text)
{
    std::string_view typed = View(text);
    // Earlier versions put quotes around a typed value holding ',', ';' or '='.
    if (typed.size() >= 2 && typed.front() == '"' && typed.back() == '"' &&
        TypedShape(typed.substr(1, typed.size() - 2)))
        typed = typed.substr(1, typed.size() - 2);
    const auto shape = TypedShape(typed);
    if (!shape)
        return TextFromBytes(View(text));
    const auto bytes = Unescape(shape->body);
    if (bytes && shape->name == kByteArrayForm)
        return QByteArray::fromStdString(*bytes);
    if (bytes && shape->name == kStringForm)
        return TextFromBytes(*bytes);
    return QVariant::fromValue(SUnreadableSetting{text.toByteArray()});
}

QByteArray CSettingsFileFormat::EncodeValue(const QVariant& value)
{
    if (value.typeId() == qMetaTypeId<SUnreadableSetting>())
        return value.value<SUnreadableSetting>().text;
    if (value.typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = value.toByteArray();
        return "@ByteArray(" + Escape(View(bytes), true) + ')';
    }
    const QString text = value.toString();
    const std::string bytes = BytesFromText(text);
    if (HoldsAsPlainText(bytes, text))
        return QByteArray::fromStdString(bytes);
    return "@String(" + Escape(bytes, false) + ')';
}

QString CSettingsFileFormat::TextFromBytes(std::string_view bytes)
{
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t codePoint = 0;
        const std::size_t length = Utf8Character(bytes.substr(i), codePoint);
        if (length == 0) {
            text += QChar(0xDC00 + static_cast<unsigned char>(bytes[i]));
            ++i;
            continue;
        }
        text += QString::fromUcs4(&codePoint, 1);
        i += length;
    }
    return text;
}

std::string CSettingsFileFormat::BytesFromText(const QString& text)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            AppendUtf8(bytes, QChar::surrogateToUcs4(unit, text[++i].unicode()));
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            bytes += static_cast<char>(unit - 0xDC00); // a byte that was not UTF-8
        } else {
            AppendUtf8(bytes, QChar::isSurrogate(unit) ? char32_t{0xFFFD} : char32_t{unit});
        }
    }
    return bytes;
}

} // namespace ovt
