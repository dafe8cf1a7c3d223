#include "shared/SettingsFileFormat.h"

#include <string>

#include <QSettings>

#include <gtest/gtest.h>

#include "tests/support/Sandbox.h"

namespace ovt {
namespace {

using namespace std::string_literals;

enum class EKind
{
    Text,       ///< a QString whose bytes are the expected ones
    Bytes,      ///< a QByteArray
    Unreadable, ///< an SUnreadableSetting
    Missing,    ///< no value
};

std::string Bytes(const QVariant& value)
{
    return value.typeId() == QMetaType::QString ? CSettingsFileFormat::BytesFromText(value.toString())
                                                : value.toByteArray().toStdString();
}

EKind KindOf(const QVariant& value)
{
    if (!value.isValid())
        return EKind::Missing;
    if (value.typeId() == QMetaType::QString)
        return EKind::Text;
    return value.typeId() == QMetaType::QByteArray ? EKind::Bytes : EKind::Unreadable;
}

QSettings::SettingsMap Parse(const std::string& content)
{
    QSettings::SettingsMap map;
    CSettingsFileFormat::Parse(QByteArray::fromStdString(content), map);
    return map;
}

// What a person writes in the group [Params], and what the key K reads as.
struct SHandWrittenCase
{
    const char* description;
    std::string lines;
    EKind kind;
    std::string expected;
};

const std::string k1000(1000, 'p');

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
    {"first of two lines wins", "K=1\nK=2", EKind::Text, "1"},
    {"comment lines", ";K=a\n  # K=b\nK=c", EKind::Text, "c"},
    {"a line without '=' is skipped", "K\nK=v", EKind::Text, "v"},
    {"typed text", "K=@String(  a\\\\b\\x0A\\t )", EKind::Text, "  a\\b\n\t "},
    {"typed text with a ')' inside", "K=@String(a)b)", EKind::Text, "a)b"},
    {"typed byte array", "K=@ByteArray(\\x00\\xFF;x)", EKind::Bytes, "\0\xFF;x"s},
    {"byte array quoted by an earlier version", "K=\"@ByteArray(a,b;c\\\"\\0\\a\\x7\\xff\\\\)\"", EKind::Bytes,
     "a,b;c\"\0\a\x07\xFF\\"s},
    {"another program's typed value", "K=@Variant(\\0\\0\\0\\x7f)", EKind::Unreadable, ""},
    {"an unknown escape", "K=@String(\\q)", EKind::Unreadable, ""},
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
    const QVariant value = Parse("[ Params ]\n" + c.lines + "\n").value("Params/K");
    EXPECT_EQ(KindOf(value), c.kind) << c.description;
    if (c.kind == EKind::Text || c.kind == EKind::Bytes) {
        EXPECT_EQ(Bytes(value), c.expected) << c.description;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HandWrittenSettingsTest, testing::ValuesIn(kHandWritten));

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
    QVariant value;
    const char* line; ///< nullptr: any line that reads back
};

const SRoundTripCase kRoundTrips[] = {
    {"plain text", QString("ftp.example.net:2121"), "K=ftp.example.net:2121"},
    {"text with the characters of hand-written values", QString("a,b;c\\d\"e=f"), "K=a,b;c\\d\"e=f"},
    {"empty text", QString(), "K="},
    {"leading blanks", QString("  lead"), "K=@String(  lead)"},
    {"trailing blank", QString("trail "), "K=@String(trail )"},
    {"line break", QString("line\nnext"), "K=@String(line\\x0Anext)"},
    {"tab and backslash", QString("a\t\\b"), "K=@String(a\\x09\\\\b)"},
    {"hex digit after an escape", QString("\x01") + '1', "K=@String(\\x01\\x31)"},
    {"text shaped like a typed value", QString("@String(x)"), "K=@String(@String(x))"},
    {"text shaped like another program's typed value", QString("@Variant(x)"), nullptr},
    {"text shaped like a quoted byte array", QString("\"@ByteArray(x)\""), nullptr},
    {"delete character", QString("x\x7F"), nullptr},
    {"UTF-8 text", QString::fromUtf8("Straße"), "K=Straße"},
    {"bytes that are not UTF-8", CSettingsFileFormat::TextFromBytes("\xE9t\xE9"), "K=\xE9t\xE9"},
    {"bytes that are not UTF-8 with a line break", CSettingsFileFormat::TextFromBytes("\xE9\n"), nullptr},
    {"1000 characters", QString(1000, 'x'), nullptr},
    {"number", QVariant(-2147483647 - 1), "K=-2147483648"},
    {"byte array of every byte", QByteArray::fromStdString(AllBytes()), nullptr},
    {"empty byte array", QByteArray(), "K=@ByteArray()"},
};

class SettingsRoundTripTest : public testing::TestWithParam<SRoundTripCase>
{
};

TEST_P(SettingsRoundTripTest, WrittenValueReadsBackExactly)
{
    const SRoundTripCase& c = GetParam();
    const QByteArray content = CSettingsFileFormat::Serialize({{"Params/K", c.value}});
    if (c.line) {
        EXPECT_EQ(content.toStdString(), "[Params]\n"s + c.line + "\n") << c.description;
    }
    const QVariant readBack = Parse(content.toStdString()).value("Params/K");
    const bool bBytes = c.value.typeId() == QMetaType::QByteArray;
    EXPECT_EQ(KindOf(readBack), bBytes ? EKind::Bytes : EKind::Text) << c.description;
    EXPECT_EQ(Bytes(readBack), bBytes ? Bytes(c.value) : Bytes(c.value.toString())) << c.description;
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsRoundTripTest, testing::ValuesIn(kRoundTrips));

TEST(SettingsFileFormat, GroupsAndKeysWithoutAGroupRoundTrip)
{
    const QSettings::SettingsMap map = {
        {"Top", QString("1")},
        {"Params/Server", QString("h")},
        {"Params/Pass", QByteArray("\x01", 1)},
        {"Other/Keep", QString("2")},
        {"A/B/C", QString("3")},
        {"Unreadable", QVariant::fromValue(SUnreadableSetting{"@Point(1 2)"})},
    };
    const QByteArray content = CSettingsFileFormat::Serialize(map);
    EXPECT_TRUE(content.startsWith("Top=1\nUnreadable=@Point(1 2)\n")) << content.toStdString();
    QSettings::SettingsMap readBack;
    CSettingsFileFormat::Parse(content, readBack);
    ASSERT_EQ(readBack.size(), map.size()) << content.toStdString();
    for (auto it = map.begin(); it != map.end(); ++it)
        EXPECT_EQ(CSettingsFileFormat::EncodeValue(readBack.value(it.key())), CSettingsFileFormat::EncodeValue(*it))
            << it.key().toStdString();
}

// Files of earlier versions were written by Qt's INI format; ours must stay readable by it too, so
// that an earlier version still finds the sealed password.
TEST(SettingsFileFormat, ByteArraysReadTheSameAsQtsIniFormat)
{
    test::CSandbox sandbox;
    const QByteArray bytes = QByteArray::fromStdString(AllBytes() + " ,;=\"@ByteArray(x)");
    const QString path = QString::fromStdString(sandbox.Path("settings.conf"));
    {
        QSettings earlier(path, QSettings::IniFormat);
        earlier.setValue("Params/Pass", bytes);
        earlier.setValue("Params/Server", "host");
    }
    {
        QSettings ours(path, CSettingsFileFormat::Format());
        EXPECT_EQ(ours.value("Params/Pass").toByteArray(), bytes);
        EXPECT_EQ(ours.value("Params/Server").toString(), "host");
        ours.setValue("Params/Pass", bytes + "!");
    }
    const QVariant readByEarlier = QSettings(path, QSettings::IniFormat).value("Params/Pass");
    EXPECT_EQ(readByEarlier.typeId(), QMetaType::QByteArray);
    EXPECT_EQ(readByEarlier.toByteArray(), bytes + "!");
}

struct SBytesCase
{
    const char* description;
    std::string bytes;
    bool bUtf8;
};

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

TEST_P(SettingsTextTest, BytesSurviveTheWayThroughText)
{
    const SBytesCase& c = GetParam();
    const QString text = CSettingsFileFormat::TextFromBytes(c.bytes);
    EXPECT_EQ(CSettingsFileFormat::BytesFromText(text), c.bytes) << c.description;
    if (c.bUtf8) {
        EXPECT_EQ(text, QString::fromUtf8(c.bytes.data(), static_cast<qsizetype>(c.bytes.size()))) << c.description;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsTextTest, testing::ValuesIn(kBytes));

} // namespace
} // namespace ovt
