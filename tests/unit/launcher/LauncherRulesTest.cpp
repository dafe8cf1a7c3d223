/*
 * Checks when the launcher takes an update to be due, and how it reports an error when it cannot
 * show a box. The rules run over a table with fixed times, then against the real clock, and last
 * with values read from a settings file. The message tests take away the display or the message
 * module and expect the text on standard error.
 */
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "launcher/LauncherApp.h"
#include "launcher/LauncherMessage.h"
#include "platform/NamedObjects.h"
#include "tests/support/Sandbox.h"

namespace ovt {
namespace {

// Being 64 bits wide, this makes products such as INT32_MAX * kDay in the table 64-bit as well; in
// 32 bits they would overflow.
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kRecorded = 1'700'000'000;     // an update installed in November 2023
constexpr std::int64_t k2038 = std::int64_t{1} << 31; // the first second past 32 signed bits
// Stands for an update installed earlier. The rows with an empty name instead are due whatever the
// choice and even with auto-update off; with a name, the choice, the interval and the auto-update
// setting decide.
constexpr const char* kFile = "/home/user/orvanta/OVTHotlist/231114-update.exe";

// One row of the table. The two results are kept apart because an elapsed interval alone does not
// make an update due: auto-update must be on and the choice must be 1. Choice 0 is due at every
// start with auto-update on, and other choices are not due once a file is recorded.
struct SRuleCase
{
    const char* name;
    std::int32_t bEnableAutoUpdate;
    std::int32_t nUpdateChoice;
    std::int32_t nUpdateInterval;
    const char* lastDownloadFile;
    std::int64_t nLastUpdateTime;
    std::int64_t nNow;
    bool bIntervalElapsed;
    bool bUpdateDue;
};

// Columns: name, EnableAutoUpdate, UpdateChoice, UpdateInterval, LastDownloadFile, LastUpdateTime,
// the current time, then the expected IsIntervalElapsed and IsUpdateDue.
// clang-format off
const SRuleCase kRuleCases[] = {
    {"EveryStart",                        1, 0,  7, kFile, kRecorded,            kRecorded + kHour,                 false, true},
    {"EveryStartWithAutoUpdateOff",       0, 0,  7, kFile, kRecorded,            kRecorded + kHour,                 false, false},
    {"NeverInstalled",                    1, 1,  7, "",    0,                    kRecorded,                         false, true},
    {"NeverInstalledWithAutoUpdateOff",   0, 1,  7, "",    0,                    kRecorded,                         false, true},
    {"NeverInstalledWithOtherChoice",     0, 2,  7, "",    0,                    kRecorded,                         false, true},
    {"IntervalAtSixDaysTwentyThreeHours", 1, 1,  7, kFile, kRecorded,            kRecorded + 6 * kDay + 23 * kHour, false, false},
    {"IntervalAtExactlySevenDays",        1, 1,  7, kFile, kRecorded,            kRecorded + 7 * kDay,              true,  true},
    {"IntervalLongPast",                  1, 1,  7, kFile, kRecorded,            kRecorded + 400 * kDay,            true,  true},
    {"IntervalElapsedWithAutoUpdateOff",  0, 1,  7, kFile, kRecorded,            kRecorded + 8 * kDay,              true,  false},
    {"LastUpdateTimeZero",                1, 1,  7, kFile, 0,                    kRecorded,                         false, false},
    // A time after now or before 1970 was never recorded by a clock that is right: waiting for the
    // interval to pass from it could take for ever.
    {"LastUpdateTimeInTheFuture",         1, 1,  1, kFile, kRecorded + kDay,     kRecorded,                         true,  true},
    {"LastUpdateTimeASecondAhead",        1, 1,  7, kFile, kRecorded + 1,        kRecorded,                         true,  true},
    {"LastUpdateTimeBefore1970",          1, 1,  7, kFile, -1,                   kRecorded,                         true,  true},
    {"LastUpdateTimeLongBefore1970",      1, 1,  7, kFile, INT64_MIN,            kRecorded,                         true,  true},
    {"LastUpdateTimeBefore1970AutoOff",   0, 1,  7, kFile, -kDay,                kRecorded,                         true,  false},
    {"LastUpdateTimeIsNow",               1, 1,  7, kFile, kRecorded,            kRecorded,                         false, false},
    {"IntervalZeroAtOnce",                1, 1,  0, kFile, kRecorded,            kRecorded,                         true,  true},
    {"OtherChoiceTwo",                    1, 2,  7, kFile, kRecorded,            kRecorded + 8 * kDay,              true,  false},
    {"OtherChoiceNegative",               1, -1, 7, kFile, kRecorded,            kRecorded + 8 * kDay,              true,  false},
    // Times beyond 32 bits count like any other.
    {"AcrossThe2038BoundaryNotYet",       1, 1,  7, kFile, k2038 - kHour,        k2038 + 7 * kDay - kHour - 1,      false, false},
    {"AcrossThe2038BoundaryElapsed",      1, 1,  7, kFile, k2038 - kHour,        k2038 + 7 * kDay - kHour,          true,  true},
    {"BeyondThe2038BoundaryNotYet",       1, 1,  7, kFile, k2038 * 3,            k2038 * 3 + 6 * kDay,              false, false},
    {"BeyondThe2038BoundaryElapsed",      1, 1,  7, kFile, k2038 * 3,            k2038 * 3 + 7 * kDay,              true,  true},
    {"LongIntervalOver2038",              1, 1,  INT32_MAX, kFile, kRecorded,    kRecorded + INT32_MAX * kDay,      true,  true},
};
// clang-format on

class LauncherRulesTest : public testing::TestWithParam<SRuleCase>
{
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp keeps the test body from running, so UpdateRule can use
        // m_pApp without a check.
        m_pRunOnce = platform::CMutex::Create("LauncherRulesTest");
        ASSERT_TRUE(m_pRunOnce);
        m_pApp = std::make_unique<CLauncherApp>(m_pRunOnce.get());
    }

    // Declared before m_pApp, so it is destroyed after the app that was given a pointer to it.
    std::unique_ptr<platform::CMutex> m_pRunOnce;
    std::unique_ptr<CLauncherApp> m_pApp;
};

// The current time is passed in, so the results do not depend on the clock. With 7 days, or
// 604,800 seconds, a difference of 6 days and 23 hours is 601,200 and not elapsed, while exactly
// 604,800 is. Around 2038 the rows differ by one second: 604,799 is not elapsed, 604,800 is. A
// last time of 0 counts as not elapsed, however long ago it would be as a date.
TEST_P(LauncherRulesTest, UpdateRule)
{
    const SRuleCase& rule = GetParam();
    m_pApp->m_settings.m_bEnableAutoUpdate = rule.bEnableAutoUpdate;
    m_pApp->m_settings.m_nUpdateChoice = rule.nUpdateChoice;
    m_pApp->m_settings.m_nUpdateInterval = rule.nUpdateInterval;
    m_pApp->m_settings.m_strLastDownloadFile = rule.lastDownloadFile;
    m_pApp->m_settings.m_nLastUpdateTime = rule.nLastUpdateTime;

    EXPECT_EQ(m_pApp->IsIntervalElapsed(rule.nNow), rule.bIntervalElapsed);
    EXPECT_EQ(m_pApp->IsUpdateDue(rule.nNow), rule.bUpdateDue);
}

// The row's name becomes part of the test's name, so it has to be unique and may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LauncherRulesTest, testing::ValuesIn(kRuleCases),
                         [](const testing::TestParamInfo<SRuleCase>& info) { return info.param.name; });

TEST(LauncherClockTest, RulesTakeTheCurrentTimeByDefault)
{
    const auto runOnce = platform::CMutex::Create("LauncherClockTest");
    ASSERT_TRUE(runOnce);
    CLauncherApp app(runOnce.get());
    const std::int64_t now = std::time(nullptr);
    // The two clock reads may fall on either side of a full second.
    EXPECT_LE(std::abs(CLauncherApp::CurrentTime() - now), 1);

    app.m_settings.m_bEnableAutoUpdate = 1;
    app.m_settings.m_nUpdateChoice = 1;
    app.m_settings.m_nUpdateInterval = 7;
    app.m_settings.m_strLastDownloadFile = kFile;
    // An hour past the interval; the app reads the clock later than this test, which only makes
    // the difference larger.
    app.m_settings.m_nLastUpdateTime = now - 7 * kDay - kHour;
    EXPECT_TRUE(app.IsIntervalElapsed());
    EXPECT_TRUE(app.IsUpdateDue());
    // A full day short of the interval, so the time the test itself takes cannot make it elapse.
    app.m_settings.m_nLastUpdateTime = now - 6 * kDay;
    EXPECT_FALSE(app.IsIntervalElapsed());
    EXPECT_FALSE(app.IsUpdateDue());
}

// LastUpdateTime as the settings file holds it, read by the launcher and judged at the current time.
TEST(LauncherClockTest, StoredLastUpdateTimeDecidesAtTheCurrentTime)
{
    // Read once, so the stored values and their expected results refer to the same moment.
    const std::int64_t now = std::time(nullptr);
    struct
    {
        const char* description;
        std::string stored;
        bool bDue;
    } const cases[] = {
        {"beyond 32 bits", "4294967297", true}, // 2106: after now
        {"in 2100", "4102444800", true},
        {"before 1970", "-86400", true},
        {"before 32 bits", "-2147483649", true},
        {"never recorded", "0", false},
        {"now", std::to_string(now), false},
        {"an interval ago", std::to_string(now - 7 * kDay), true},
        {"a day less than an interval ago", std::to_string(now - 6 * kDay), false},
    };
    const auto runOnce = platform::CMutex::Create("LauncherStoredTimeTest");
    ASSERT_TRUE(runOnce);
    const test::CSandbox sandbox;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        // ReadSettings is given no path, so the file has to lie where it looks, under the
        // sandbox's home folder. Each case replaces the file of the one before.
        sandbox.WriteFile("home/.config/Orvanta/OVTHotlist.conf", std::string("[Params]\n"
                                                                              "EnableAutoUpdate=1\n"
                                                                              "UpdateChoice=1\n"
                                                                              "UpdateInterval=7\n"
                                                                              "LastDownloadFile=") +
                                                                      kFile + "\nLastUpdateTime=" + c.stored + "\n");
        // A new app for each case, so no setting read earlier can carry over.
        CLauncherApp app(runOnce.get());
        app.m_settings.ReadSettings();
        // Shows a value cut to 32 bits, which the due check alone could miss: 4294967297 would
        // become 1, a time long past that is due as well.
        EXPECT_EQ(std::to_string(app.m_settings.m_nLastUpdateTime), c.stored);
        EXPECT_EQ(app.IsUpdateDue(), c.bDue);
    }
}

// Where no box can be shown the user still learns what went wrong, on the terminal.
class LauncherMessageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // QT_QPA_PLATFORM goes too, since it could name a platform that needs no display, as the
        // second test does on purpose.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
    }
};

TEST_F(LauncherMessageTest, WithoutDisplayTheMessageGoesToStandardError)
{
    testing::internal::CaptureStderr();
    // The module's real folder is given, so the missing display is what sends the text to standard
    // error. The title comes first, then a colon and the text.
    ShowLauncherMessage("Error launching Navrail.", "Error", {OVT_MESSAGE_MODULE_DIR});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Error launching Navrail.\n");
}

TEST_F(LauncherMessageTest, WithoutTheModuleTheMessageGoesToStandardError)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1); // a display that could show the box
    testing::internal::CaptureStderr();
    // Here the platform could show a box, so it is the module not being found that leads to
    // standard error.
    ShowLauncherMessage("OVT installation invalid. Please reinstall Orvanta.", "Orvanta", {"", "/nonexistent"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Orvanta: OVT installation invalid. Please reinstall Orvanta.\n");
}

} // namespace
} // namespace ovt
