/*
 * Checks the text format of the settings file in both directions. Hand-written lines are parsed
 * and compared with what they must mean, and values are serialized, compared with the expected
 * line where that matters, and parsed again. Two tests also give the written file to Qt's INI
 * reader, so the format has to suit a second reader as well. A value carries a type beside its
 * bytes, and the tests compare both, since a text and a byte array may hold the same bytes.
 */
#include "shared/SettingsFileFormat.h"

#include <cstdint>
#include <ostream>
#include <string>

#include <QSettings>

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"

namespace ovt {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SSettingValue and outside the unnamed one. PrintToString shows unprintable bytes as escapes,
// which keeps failure messages readable.
void PrintTo(const SSettingValue& value, std::ostream* pOut)
{
    *pOut << "type " << static_cast<int>(value.type) << " " << testing::PrintToString(value.bytes);
}

namespace {

using namespace std::string_literals;

// The value types of the format and one more, so that a case can also expect that the key is
// absent.
enum class EKind
{
    Text,       ///< a text whose bytes are the expected ones
    Bytes,      ///< a byte array
    Unreadable, ///< an unreadable value
    Missing,    ///< no value
};

EKind KindOf(const SettingsMap& map, const std::string& name)
{
    const auto it = map.find(name);
    if (it == map.end())
        return EKind::Missing;
    // The unreadable type leaves the switch and shares the return below, which also gives the
    // function a result for a value outside the enumeration.
    switch (it->second.type) {
    case SSettingValue::EType::Text:
        return EKind::Text;
    case SSettingValue::EType::Bytes:
        return EKind::Bytes;
    case SSettingValue::EType::Unreadable:
        break;
    }
    return EKind::Unreadable;
}

SettingsMap Parse(const std::string& content)
{
    // Parse fills a map handed to it; starting from an empty one means that what is found later
    // came from this content.
    SettingsMap map;
    CSettingsFileFormat::Parse(content, map);
    return map;
}

SSettingValue Text(std::string bytes)
{
    return {SSettingValue::EType::Text, std::move(bytes)};
}

SSettingValue Bytes(std::string bytes)
{
    return {SSettingValue::EType::Bytes, std::move(bytes)};
}

// What a person writes in the group [Params], and what the key K reads as.
struct SHandWrittenCase
{
    const char* description;
    // May hold several lines, and even a group header, which then takes the lines after it out of
    // [Params].
    std::string lines;
    EKind kind;
    std::string expected;
};

// Has to stand above the table: objects of one source file are initialized in the order of their
// definition, and the table copies this text.
const std::string k1000(1000, 'p');

// A value is typed when the whole of it has the form @Name(...), with the closing parenthesis at
// its very end. So "@String(a)b)" is the text "a)b", while "@String(a)b" is taken literally.
// Inside the parentheses a backslash starts an escape, and the accepted ones here are a doubled
// backslash and \x with two hex digits; others make the value unreadable. The byte array's
// expected bytes begin with a zero, which the s suffix keeps.
const SHandWrittenCase kHandWritten[] = {
    {"comma", "K=ab,cd", EKind::Text, "ab,cd"},
    {"semicolon", "K=a;b ; c", EKind::Text, "a;b ; c"},
    {"backslashes", "K=C:\\dir\\new\\", EKind::Text, "C:\\dir\\new\\"},
    {"double quotes", "K=\"quoted\"", EKind::Text, "\"quoted\""},
    {"equals signs", "K==a=b=", EKind::Text, "=a=b="},
    {"blanks at both ends", "K=  \t both ends \t  ", EKind::Text, "both ends"},
    {"blanks around the key", "  K  =v", EKind::Text, "v"},
    {"hash inside the value", "K=a # b", EKind::Text, "a # b"},
    {"empty value", "K=", EKind::Text, ""},
    {"1000 characters", "K=" + k1000, EKind::Text, k1000},
    {"UTF-8", "K=Straße €", EKind::Text, "Straße €"},
    {"Latin-1 bytes kept", "K=\xE9t\xE9", EKind::Text, "\xE9t\xE9"},
    {"Windows line end", "K=v\r", EKind::Text, "v"},
    {"an at sign alone", "K=@", EKind::Text, "@"},
    {"a form name without parentheses", "K=@String", EKind::Text, "@String"},
    {"text after the parenthesis", "K=@String(a)b", EKind::Text, "@String(a)b"},
    {"parentheses without a name", "K=@(a)", EKind::Text, "@(a)"},
    {"quotes around a plain text", "K=\"@x\"", EKind::Text, "\"@x\""},
    {"quotes around a typed value", "K=\"@ByteArray(a,b)\"", EKind::Text, "\"@ByteArray(a,b)\""},
    {"first of two lines wins", "K=1\nK=2", EKind::Text, "1"},
    {"comment lines", ";K=a\n  # K=b\nK=c", EKind::Text, "c"},
    {"a line without '=' is skipped", "K\nK=v", EKind::Text, "v"},
    {"typed text", "K=@String(  a\\\\b\\x0A\\x09 )", EKind::Text, "  a\\b\n\t "},
    {"typed text with a ')' inside", "K=@String(a)b)", EKind::Text, "a)b"},
    {"typed byte array", "K=@ByteArray(\\x00\\xFF;x)", EKind::Bytes, "\0\xFF;x"s},
    {"another program's typed value", "K=@Variant(\\0\\0\\0\\x7f)", EKind::Unreadable, ""},
    {"an unknown escape", "K=@String(\\q)", EKind::Unreadable, ""},
    {"a named escape", "K=@String(a\\tb)", EKind::Unreadable, ""},
    {"a hex escape with one digit", "K=@ByteArray(\\x7)", EKind::Unreadable, ""},
    {"an escape cut short", "K=@String(abc\\)", EKind::Unreadable, ""},
    {"a hex escape without digits", "K=@ByteArray(\\xg)", EKind::Unreadable, ""},
    {"commented out", ";K=v", EKind::Missing, ""},
    {"in another group", "[Other]\nK=v", EKind::Missing, ""},
};

class HandWrittenSettingsTest : public testing::TestWithParam<SHandWrittenCase>
{
};

TEST_P(HandWrittenSettingsTest, ReadsAsWritten)
{
    const SHandWrittenCase& c = GetParam();
    // The blanks inside the brackets are part of the check: the key must still be found as
    // "Params/K". For "[Other]" followed by "K=v" the key lands in the other group, so "Params/K"
    // is missing.
    const SettingsMap map = Parse("[ Params ]\n" + c.lines + "\n");
    EXPECT_EQ(KindOf(map, "Params/K"), c.kind) << c.description;
    // Unreadable and missing values have no bytes to compare. If a value expected here is absent,
    // at() throws and the test fails.
    if (c.kind == EKind::Text || c.kind == EKind::Bytes) {
        EXPECT_EQ(map.at("Params/K").bytes, c.expected) << c.description;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HandWrittenSettingsTest, testing::ValuesIn(kHandWritten));

// All 256 byte values and six more characters, 262 in all. The byte 0xFF is thus followed by the
// hex digits "0a", which must not be drawn into an escape for it, and the final backslash, x, 4, 1
// must come back as four characters and not as one decoded byte.
std::string AllBytes()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    return bytes + "0a\\x41";
}

// A value the program writes: the line it becomes (when it matters) and that it reads back exactly.
struct SRoundTripCase
{
    const char* description;
    SSettingValue value;
    const char* line; ///< nullptr: any line that reads back
};

// Plain texts are written as they stand; the typed form is for those a plain line would change,
// such as blanks that parsing trims. After an escape a hex digit is escaped too, "\x01\x31", so a
// reader that takes all the hex digits it meets still ends the first escape after 01. In the
// source the '1' is appended separately because C++ itself would read "\x011" as a single
// character.
const SRoundTripCase kRoundTrips[] = {
    {"plain text", Text("ftp.example.net:2121"), "K=ftp.example.net:2121"},
    {"text with the characters of hand-written values", Text("a,b;c\\d\"e=f"), "K=a,b;c\\d\"e=f"},
    {"empty text", Text(""), "K="},
    {"leading blanks", Text("  lead"), "K=@String(  lead)"},
    {"trailing blank", Text("trail "), "K=@String(trail )"},
    {"line break", Text("line\nnext"), "K=@String(line\\x0Anext)"},
    {"tab and backslash", Text("a\t\\b"), "K=@String(a\\x09\\\\b)"},
    {"hex digit after an escape", Text("\x01"s + '1'), "K=@String(\\x01\\x31)"},
    {"text shaped like a typed value", Text("@String(x)"), "K=@String(@String(x))"},
    {"text shaped like another program's typed value", Text("@Variant(x)"), nullptr},
    {"text shaped like a quoted byte array", Text("\"@ByteArray(x)\""), nullptr},
    {"delete character", Text("x\x7F"), nullptr},
    {"UTF-8 text", Text("Straße"), "K=Straße"},
    {"bytes that are not UTF-8", Text("\xE9t\xE9"), "K=\xE9t\xE9"},
    {"bytes that are not UTF-8 with a line break", Text("\xE9\n"), nullptr},
    {"1000 characters", Text(std::string(1000, 'x')), nullptr},
    {"number", Text(std::to_string(INT32_MIN)), "K=-2147483648"},
    {"byte array of every byte", Bytes(AllBytes()), nullptr},
    {"empty byte array", Bytes(""), "K=@ByteArray()"},
};

class SettingsRoundTripTest : public testing::TestWithParam<SRoundTripCase>
{
};

TEST_P(SettingsRoundTripTest, WrittenValueReadsBackExactly)
{
    const SRoundTripCase& c = GetParam();
    const std::string content = CSettingsFileFormat::Serialize({{"Params/K", c.value}});
    // The whole content is compared, so the group header and the final line break are fixed as
    // well.
    if (c.line) {
        EXPECT_EQ(content, "[Params]\n"s + c.line + "\n") << c.description;
    }
    const SettingsMap readBack = Parse(content);
    EXPECT_EQ(KindOf(readBack, "Params/K"), c.value.type == SSettingValue::EType::Bytes ? EKind::Bytes : EKind::Text)
        << c.description;
    // A missing value has already failed the check of its kind; the test avoids an exception from
    // at() on top of it.
    if (readBack.contains("Params/K")) {
        EXPECT_EQ(readBack.at("Params/K").bytes, c.value.bytes) << c.description;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsRoundTripTest, testing::ValuesIn(kRoundTrips));

TEST(SettingsFileFormat, GroupsAndKeysWithoutAGroupRoundTrip)
{
    // Covers a name without a slash, one with two slashes and a value that could not be read but
    // has to be written back as it was.
    const SettingsMap map = {
        {"Top", Text("1")},
        {"Params/Server", Text("h")},
        {"Params/Pass", Bytes("\x01")},
        {"Other/Keep", Text("2")},
        {"A/B/C", Text("3")},
        {"Unreadable", {SSettingValue::EType::Unreadable, "@Point(1 2)"}},
    };
    const std::string content = CSettingsFileFormat::Serialize(map);
    // Keys without a group must precede every header, because a line after a header is read as
    // part of that group.
    EXPECT_TRUE(content.starts_with("Top=1\nUnreadable=@Point(1 2)\n")) << content;
    SettingsMap readBack;
    CSettingsFileFormat::Parse(content, readBack);
    // Checked before the loop, where readBack[name] would silently add an entry for a name that is
    // missing.
    ASSERT_EQ(readBack.size(), map.size()) << content;
    for (const auto& [name, value] : map)
        EXPECT_EQ(CSettingsFileFormat::EncodeValue(readBack[name]), CSettingsFileFormat::EncodeValue(value)) << name;
}

// An administrator's or user's Qt-based tool reads the file with Qt's INI reader: the sealed
// password comes to it as the same byte array.
TEST(SettingsFileFormat, ByteArraysReadTheSameThroughQtsIniReader)
{
    test::CSandbox sandbox;
    // The added tail holds characters that INI readers treat specially, such as the comma between
    // list items and the semicolon of a comment, and a text that itself looks like a typed value.
    const std::string bytes = AllBytes() + " ,;=\"@ByteArray(x)";
    sandbox.WriteFile("settings.conf",
                      CSettingsFileFormat::Serialize({{"Params/Pass", Bytes(bytes)}, {"Params/Server", Text("host")}}));

    const QSettings qt(QString::fromStdString(sandbox.Path("settings.conf")), QSettings::IniFormat);
    const QVariant pass = qt.value("Params/Pass");
    // The type is checked by itself, since toByteArray() would also convert a string.
    EXPECT_EQ(pass.typeId(), QMetaType::QByteArray);
    EXPECT_EQ(pass.toByteArray().toStdString(), bytes);
    EXPECT_EQ(qt.value("Params/Server").toString(), "host");
}

// The flag says whether the bytes are valid UTF-8, and with it whether Qt's reader is asked too.
struct SBytesCase
{
    const char* description;
    std::string bytes;
    bool bUtf8;
};

// The invalid entries each break another rule. F4 90 80 80 would stand for U+110000, one past the
// last code point, and ED B2 80 for U+DC80, which belongs to the surrogates.
const SBytesCase kBytes[] = {
    {"ASCII", "abc", true},
    {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
    {"Latin-1", "caf\xE9", false},
    {"overlong form", "\xC0\x80\xE0\x80\xAF", false},
    {"encoded surrogate", "\xED\xB2\x80", false},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false},
    {"cut short", "a\xE2\x82", false},
    {"stray continuation bytes", "\x80\xBF", false},
    {"NUL byte", "a\0b"s, true},
};

class SettingsTextTest : public testing::TestWithParam<SBytesCase>
{
};

// A text's bytes come back exactly, whatever they are; UTF-8 reads as the same text through Qt's
// INI reader too.
TEST_P(SettingsTextTest, BytesSurviveTheFile)
{
    const SBytesCase& c = GetParam();
    const std::string content = CSettingsFileFormat::Serialize({{"Params/K", Text(c.bytes)}});
    // Compares type and bytes together: a text that is no UTF-8 must not come back as a byte
    // array.
    EXPECT_EQ(Parse(content)["Params/K"], Text(c.bytes)) << c.description;
    // A QString holds Unicode text, not raw bytes, so there is no exact expectation for the other
    // cases. The expected string is built with its length, which keeps the zero byte in "a\0b".
    if (c.bUtf8) {
        test::CSandbox sandbox;
        sandbox.WriteFile("settings.conf", content);
        const QSettings qt(QString::fromStdString(sandbox.Path("settings.conf")), QSettings::IniFormat);
        EXPECT_EQ(qt.value("Params/K").toString(),
                  QString::fromUtf8(c.bytes.data(), static_cast<qsizetype>(c.bytes.size())))
            << c.description;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsTextTest, testing::ValuesIn(kBytes));

} // namespace
} // namespace ovt
