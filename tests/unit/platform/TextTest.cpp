#include "platform/Text.h"

#include <gtest/gtest.h>

namespace ovt::platform {
namespace {

TEST(EqualIgnoringAsciiCase, FoldsAsciiLettersOnlyAndComparesEveryOtherByte)
{
    struct
    {
        std::string_view a;
        std::string_view b;
        bool bEqual;
    } const cases[] = {
        {"/home/u/OVTHotlist/021001-update.exe", "/HOME/U/ovthotlist/021001-UPDATE.EXE", true},
        {"", "", true},
        {"a", "", false},
        {"021001-update.exe", "021001-update.ex", false},
        {"\xC3\xA9-update.exe", "\xC3\x89-update.exe", false}, // e and E with an accent: not ASCII
        {"\xFF-update.exe", "\xFE-update.exe", false},         // two different names that are no UTF-8
        {"\xFF-update.exe", "\xFF-UPDATE.EXE", true},
        {"[-update.exe", "{-update.exe", false}, // neighbours of the letters stay themselves
        {"@", "`", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EqualIgnoringAsciiCase(c.a, c.b), c.bEqual) << c.a << " / " << c.b;
}

} // namespace
} // namespace ovt::platform
