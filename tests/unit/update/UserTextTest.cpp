/*
 * Checks that numbered places in a text are filled with the values given, in whatever order they
 * stand.
 */
#include "agent/update/UserText.h"

#include <gtest/gtest.h>

namespace ovt {
namespace {

TEST(UserText, EnglishPutsTheValuesInPlace)
{
    struct
    {
        const char* source;
        // An inserted value is not searched again, so "%2 stays" put in for %1 remains as it is. A
        // place without a value stays too, as does a percent sign without a number.
        std::vector<std::string> arguments;
        const char* english;
    } const cases[] = {
        {"Unable to set PathToFile [%1].\n", {"550"}, "Unable to set PathToFile [550].\n"},
        {"No Update Available.", {}, "No Update Available."},
        {"Please enter an integer between %1 and %2.", {"1", "120"}, "Please enter an integer between 1 and 120."},
        {"%2 before %1", {"a", "b"}, "b before a"},
        {"a value without its place %1 %2", {"x"}, "a value without its place x %2"},
        {"100% sure, 50%", {"unused"}, "100% sure, 50%"},
        {"%1", {"%2 stays"}, "%2 stays"},
        {"", {}, ""},
    };
    for (const auto& c : cases) {
        const SUserText text{"UpdateSession", c.source, c.arguments};
        EXPECT_EQ(text.English(), c.english) << c.source;
    }
}

} // namespace
} // namespace ovt
