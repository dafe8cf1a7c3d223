#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "launcher/LauncherApp.h"
#include "launcher/LauncherMessage.h"
#include "platform/NamedObjects.h"

namespace ovt {
namespace {

constexpr std::int32_t kDay = 86400;
constexpr std::int32_t kHour = 3600;
constexpr std::int32_t kRecorded = 1'700'000'000; // an update installed in November 2023
constexpr const char* kFile = "/home/user/orvanta/OVTHotlist/231114-update.exe";

struct SRuleCase
{
    const char* name;
    std::int32_t bEnableAutoUpdate;
    std::int32_t nUpdateChoice;
    std::int32_t nUpdateInterval;
    const char* lastDownloadFile;
    std::int32_t nLastUpdateTime;
    std::int32_t nNow;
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
    {"LastUpdateTimeInTheFuture",         1, 1,  1, kFile, kRecorded + kDay,     kRecorded,                         false, false},
    // A difference of less than a day into the future is truncated toward zero: 0 days, not -1.
    {"FutureWithinADayTruncatesToZero",   1, 1,  0, kFile, kRecorded + kDay - 1, kRecorded,                         true,  true},
    {"FutureByOverADayIsNegative",        1, 1,  0, kFile, kRecorded + kDay + 1, kRecorded,                         false, false},
    {"OtherChoiceTwo",                    1, 2,  7, kFile, kRecorded,            kRecorded + 8 * kDay,              true,  false},
    {"OtherChoiceNegative",               1, -1, 7, kFile, kRecorded,            kRecorded + 8 * kDay,              true,  false},
    // Times wrap in 32 bits: an update just before 2038 and now just after are 7 days apart.
    {"DifferenceAcrossThe2038Wrap",       1, 1,  7, kFile, INT_MAX - kHour,      INT_MIN + 7 * kDay - kHour - 1,    true,  true},
    // The difference itself wraps: 1901 to 2038 is -11 seconds in 32 bits.
    {"DifferenceThatWraps",               1, 1,  1, kFile, INT_MIN + 10,         INT_MAX,                           false, false},
};
// clang-format on

class LauncherRulesTest : public testing::TestWithParam<SRuleCase>
{
protected:
    void SetUp() override
    {
        m_pRunOnce = platform::CMutex::Create("LauncherRulesTest");
        ASSERT_TRUE(m_pRunOnce);
        m_pApp = std::make_unique<CLauncherApp>(m_pRunOnce.get());
    }

    std::unique_ptr<platform::CMutex> m_pRunOnce;
    std::unique_ptr<CLauncherApp> m_pApp;
};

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

INSTANTIATE_TEST_SUITE_P(Cases, LauncherRulesTest, testing::ValuesIn(kRuleCases),
                         [](const testing::TestParamInfo<SRuleCase>& info) { return info.param.name; });

TEST(LauncherClockTest, RulesTakeTheCurrentTimeByDefault)
{
    const auto runOnce = platform::CMutex::Create("LauncherClockTest");
    ASSERT_TRUE(runOnce);
    CLauncherApp app(runOnce.get());
    const auto now = static_cast<std::int32_t>(std::time(nullptr));
    EXPECT_LE(std::abs(CLauncherApp::CurrentTime() - now), 1);

    app.m_settings.m_bEnableAutoUpdate = 1;
    app.m_settings.m_nUpdateChoice = 1;
    app.m_settings.m_nUpdateInterval = 7;
    app.m_settings.m_strLastDownloadFile = kFile;
    app.m_settings.m_nLastUpdateTime = now - 7 * kDay - kHour;
    EXPECT_TRUE(app.IsIntervalElapsed());
    EXPECT_TRUE(app.IsUpdateDue());
    app.m_settings.m_nLastUpdateTime = now - 6 * kDay;
    EXPECT_FALSE(app.IsIntervalElapsed());
    EXPECT_FALSE(app.IsUpdateDue());
}

// Where no box can be shown the user still learns what went wrong, on the terminal.
class LauncherMessageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
    }
};

TEST_F(LauncherMessageTest, WithoutDisplayTheMessageGoesToStandardError)
{
    testing::internal::CaptureStderr();
    ShowLauncherMessage("Error launching Navrail.", "Error", {OVT_MESSAGE_MODULE_DIR});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Error launching Navrail.\n");
}

TEST_F(LauncherMessageTest, WithoutTheModuleTheMessageGoesToStandardError)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1); // a display that could show the box
    testing::internal::CaptureStderr();
    ShowLauncherMessage("OVT installation invalid. Please reinstall Orvanta.", "Orvanta", {"", "/nonexistent"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Orvanta: OVT installation invalid. Please reinstall Orvanta.\n");
}

} // namespace
} // namespace ovt
