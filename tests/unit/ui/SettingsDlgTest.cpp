/*
 * Checks the settings dialog, its integer parser and the modal run that loads and saves the update
 * schedule. Values travel from CAgentSettings to the dialog's members, from there to the controls,
 * and back again when a click or OK reads them; a refused interval stops that read part way. Some
 * tests open the dialog without blocking and act on it directly, while others queue an action that
 * runs inside RunSettingsDialog. Message boxes are replaced by a recorder, so a refusal can be
 * counted and never waits for a user.
 */
#include "agent/qt/SettingsDlg.h"

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include "agent/qt/HelpDlg.h"
#include "agent/qt/MessageBox.h"
#include "agent/qt/WebBrowser2.h"
#include "agent/res/Resource.h"
#include "shared/AgentSettings.h"
#include "tests/support/Sandbox.h"

namespace ovt::ui {
namespace {

// Both texts are compared word for word with the text of the recorded message box. The limits 1
// and 120 are themselves accepted.
constexpr const char* kNotAnInteger = "Please enter an integer.";
constexpr const char* kOutOfRange = "Please enter an integer between 1 and 120.";

// Tests fill this by position, so the member order matters: {1, 7, 0, 1} means the second radio
// button, an interval of 7, automatic updating off and confirmation on. A choice of 0 is the first
// radio button, and a value other than 0 or 1 selects neither.
struct SValues
{
    int nChoice;
    int nInterval;
    int bEnable;
    int bAsk;
};

template <typename Dialog> Dialog* FindShown()
{
    // Hidden dialogs can stay in the list of top-level widgets, hence the visibility test. If
    // several dialogs of the class are visible, the first one in the list is returned.
    for (QWidget* pWindow : QApplication::topLevelWidgets()) {
        if (auto* pDialog = qobject_cast<Dialog*>(pWindow); pDialog && pDialog->isVisible())
            return pDialog;
    }
    return nullptr;
}

// Acts on the dialog of the given class once a modal run has shown it; a dialog the action leaves
// open is cancelled, so a failing check cannot leave the test waiting.
template <typename Dialog> void WhenShown(std::function<void(Dialog&)> action)
{
    // The timer fires once an event loop runs, so this must be called before the blocking call it
    // is meant for. The action is copied into the lambda because it runs after this function has
    // returned; whatever it captures by reference must live until then.
    QTimer::singleShot(0, qApp, [action] {
        Dialog* pDialog = FindShown<Dialog>();
        if (!pDialog) {
            ADD_FAILURE() << "no dialog is shown";
            return;
        }
        action(*pDialog);
        // The pointer is used again after the action, so an action may close the dialog but must
        // not delete it.
        if (pDialog->isVisible())
            pDialog->reject();
    });
}

void PressKey(QWidget* pTarget, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    // sendEvent delivers the key before it returns, so the effect can be checked on the next line.
    // No key release follows.
    QApplication::sendEvent(pTarget, &press);
}

class SettingsDlgTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Each box is recorded and answered with OK at once. The handler holds a pointer to this
        // fixture, so TearDown has to remove it before the fixture is destroyed.
        SetMessageBoxHandler([this](const SMessageBox& box) {
            m_boxes.push_back(box);
            return kIdOk;
        });
        // The help test expects its page below this folder.
        m_settings.SetAgentFolder(m_sandbox.Path("agent"));
    }
    void TearDown() override { SetMessageBoxHandler({}); }

    // The members must be set before open(), since the controls are filled from them. Unlike
    // exec(), open() returns while the dialog is still showing, so the test can go on to work with
    // it.
    static void Open(CSettingsDlg& dialog, const SValues& values)
    {
        dialog.m_nUpdateChoice = values.nChoice;
        dialog.m_nUpdateInterval = values.nInterval;
        dialog.m_bEnableAutoUpdate = values.bEnable;
        dialog.m_bAskForConfirmation = values.bAsk;
        dialog.open();
    }

    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> texts;
        for (const SMessageBox& box : m_boxes)
            texts.push_back(box.text);
        return texts;
    }

    // Leaves the same values both in m_settings and in the store, which gives the modal tests a
    // known starting point.
    void StoreSchedule(const SValues& values)
    {
        m_settings.m_nUpdateChoice = values.nChoice;
        m_settings.m_nUpdateInterval = values.nInterval;
        m_settings.m_bEnableAutoUpdate = values.bEnable;
        m_settings.m_bAskForConfirmation = values.bAsk;
        m_settings.SaveSettings();
    }

    static void ExpectSchedule(const CAgentSettings& settings, const SValues& values)
    {
        EXPECT_EQ(settings.m_nUpdateChoice, values.nChoice);
        EXPECT_EQ(settings.m_nUpdateInterval, values.nInterval);
        EXPECT_EQ(settings.m_bEnableAutoUpdate, values.bEnable);
        EXPECT_EQ(settings.m_bAskForConfirmation, values.bAsk);
    }

    static CAgentSettings StoredSettings()
    {
        // A fresh object is loaded so that a check sees what was really saved, not what m_settings
        // still holds in memory.
        CAgentSettings stored;
        stored.LoadSettings();
        return stored;
    }

    // Members are constructed in this order and destroyed in reverse, so the sandbox exists before
    // the settings object and outlives it.
    test::CSandbox m_sandbox;
    CAgentSettings m_settings;
    std::vector<SMessageBox> m_boxes;
};

// Blanks and tabs may surround the number, but a newline may not. One sign may stand directly
// before the digits, and anything else after them is refused. Zero is valid without a sign ("0",
// "00") and refused with one ("-0", "+0"). Numbers too large for 32 bits are valid and are
// clamped, so 2147483648 becomes INT_MAX.
TEST(ParseDialogInteger, FollowsTheDialogRules)
{
    // Forty ones are cut to 31, which is still far beyond the 32-bit range, so the result is
    // INT_MAX. In the cases with a trailing x, 30 blanks after the 7 fill the 31 characters and
    // hide the x, while 29 blanks leave it as character 31, where it is refused.
    const std::string longInteger(40, '1');
    struct
    {
        std::string text;
        bool bValid;
        std::int32_t value;
    } const cases[] = {
        {"14", true, 14},
        {" 14 ", true, 14},
        {"\t14\t", true, 14},
        {" \t+7 \t ", true, 7},
        {"-5", true, -5},
        {"007", true, 7},
        {"0", true, 0},
        {"  00 ", true, 0},
        {"-0", false, 0},
        {"+0", false, 0},
        {" -00", false, 0},
        {"14 days", false, 0},
        {"14x", false, 0},
        {"1 4", false, 0},
        {"- 5", false, 0},
        {"1.5", false, 0},
        {"0x10", false, 0},
        {"\n14", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {"2147483647", true, INT_MAX},
        {"2147483648", true, INT_MAX},
        {"99999999999999999999", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        {"-99999999999", true, INT_MIN},
        // Only the first 31 characters count: what follows them is never looked at.
        {"7" + std::string(30, ' ') + "x", true, 7},
        {"7" + std::string(29, ' ') + "x", false, 0},
        {longInteger, true, INT_MAX},
    };
    for (const auto& c : cases) {
        // The odd starting value reveals a write: on a refused text the parser must leave the
        // output as it was.
        std::int32_t value = 4242;
        EXPECT_EQ(ParseDialogInteger(c.text, &value), c.bValid) << '"' << c.text << '"';
        EXPECT_EQ(value, c.bValid ? c.value : 4242) << '"' << c.text << '"';
    }
}

TEST_F(SettingsDlgTest, ShowsItsControlsWithTheirTexts)
{
    CSettingsDlg dialog(m_settings);
    Open(dialog, {0, 7, 1, 1});
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Orvanta's Navrail Settings");

    struct
    {
        const char* name;
        const char* text;
    } const controls[] = {
        {"IDC_ENABLE_AUTO_UPDATE", "Enable Auto-Update"},
        {"IDC_UPDATE_NOW", "&Update Now"},
        {"IDC_CHECK_ON_STARTUP", "Always Check on Startup"},
        {"IDC_AUTO_UPDATE_EVERY", "Auto-Update every"},
        {"IDC_ASK_CONFIRMATION", "Ask for Confirmation"},
        {"IDOK", "OK"},
        {"IDCANCEL", "Cancel"},
        {"IDC_SETTINGS_HELP", "&Help"},
    };
    for (const auto& control : controls) {
        // QAbstractButton is the common base of push buttons, check boxes and radio buttons, so
        // one lookup by object name serves the whole table.
        const auto* pButton = dialog.findChild<QAbstractButton*>(control.name);
        ASSERT_NE(pButton, nullptr) << control.name;
        EXPECT_EQ(pButton->text().toStdString(), control.text) << control.name;
        EXPECT_GE(pButton->width(), pButton->sizeHint().width()) << control.name << " is cut off";
    }
    ASSERT_NE(dialog.findChild<QLineEdit*>("IDC_UPDATE_INTERVAL"), nullptr);
    const auto* pGroup = dialog.findChild<QGroupBox*>();
    ASSERT_NE(pGroup, nullptr);
    EXPECT_EQ(pGroup->title().toStdString(), "Update Settings:");
    std::vector<std::string> labels;
    // This label is found by its text, so the texts of all labels are collected first.
    for (const QLabel* pLabel : dialog.findChildren<QLabel*>())
        labels.push_back(pLabel->text().toStdString());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "day(s)."), labels.end());

    const auto* pLogo = dialog.findChild<QLabel*>("IDB_SETTINGS_LOGO");
    ASSERT_NE(pLogo, nullptr);
    EXPECT_EQ(pLogo->pixmap().size(), QSize(107, 54));
    EXPECT_TRUE(dialog.m_btnOK->isDefault());
}

TEST_F(SettingsDlgTest, ControlsAreArrangedAsDescribedAndTheDialogIsCentred)
{
    CSettingsDlg dialog(m_settings);
    Open(dialog, {1, 7, 1, 1});
    // A control's own position is relative to its parent, which may be the group box. Mapping
    // every rectangle to the dialog makes them comparable.
    const auto at = [&dialog](const QWidget* pControl) {
        return QRect(pControl->mapTo(&dialog, QPoint(0, 0)), pControl->size());
    };
    const QRect enable = at(dialog.m_btnEnableAutoUpdate);
    const QRect updateNow = at(dialog.m_btnUpdateNow);
    const QRect group = at(dialog.findChild<QGroupBox*>());
    const QRect startup = at(dialog.m_btnCheckOnStartup);
    const QRect every = at(dialog.m_btnAutoUpdateEvery);
    const QRect interval = at(dialog.m_editUpdateInterval);
    const QRect ask = at(dialog.m_btnAskForConfirmation);
    const QRect logo = at(dialog.findChild<QLabel*>("IDB_SETTINGS_LOGO"));
    const QRect ok = at(dialog.m_btnOK);
    const QRect help = at(dialog.m_btnHelp);
    const QRect cancel = at(dialog.m_btnCancel);

    // QRect::right() is the last column inside the rectangle, left + width - 1, so a strict
    // comparison still allows neighbours that touch: a control 10 wide at 0 ends at 9, and the
    // next may start at 10.
    EXPECT_LT(enable.right(), updateNow.left()) << "Enable Auto-Update at the left, Update Now at the right";
    EXPECT_LE(std::max(enable.bottom(), updateNow.bottom()), group.top());
    for (const QRect& inside : {startup, every, interval, ask})
        EXPECT_TRUE(group.contains(inside));
    EXPECT_LT(startup.bottom(), every.top());
    EXPECT_LT(every.right(), interval.left());
    EXPECT_LT(every.bottom(), ask.top());
    EXPECT_LT(group.bottom(), std::min(logo.top(), ok.top()));
    EXPECT_LT(logo.right(), ok.left());
    EXPECT_LT(ok.bottom(), help.top());
    EXPECT_LT(help.bottom(), cancel.top());

    // Centred within the width of the window frame, which is not known before the window shows.
    const QPoint offCentre = dialog.frameGeometry().center() - dialog.screen()->availableGeometry().center();
    EXPECT_LE(std::abs(offCentre.x()), 4);
    EXPECT_LE(std::abs(offCentre.y()), 4);
}

TEST_F(SettingsDlgTest, TabOrderFollowsTheTemplateAndSkipsTheRadioButtons)
{
    CSettingsDlg dialog(m_settings);
    // Choice 1 with automatic updating on keeps the interval box enabled; Tab would skip it if it
    // were disabled.
    Open(dialog, {1, 7, 1, 1});
    ASSERT_EQ(dialog.focusWidget(), dialog.m_btnEnableAutoUpdate) << "the first tab stop has the focus";
    std::vector<std::string> visited;
    // Six presses visit the other stops and the seventh returns to the first, which shows that the
    // order closes into a ring. The target is looked up anew each time because the focus has
    // moved.
    for (int i = 0; i < 7; ++i) {
        PressKey(dialog.focusWidget(), Qt::Key_Tab);
        visited.push_back(dialog.focusWidget()->objectName().toStdString());
    }
    const std::vector<std::string> expected = {"IDC_UPDATE_NOW", "IDC_UPDATE_INTERVAL", "IDC_ASK_CONFIRMATION",  "IDOK",
                                               "IDCANCEL",       "IDC_SETTINGS_HELP",   "IDC_ENABLE_AUTO_UPDATE"};
    EXPECT_EQ(visited, expected);
}

TEST_F(SettingsDlgTest, EnabledStatesFollowAutoUpdateAndTheChoice)
{
    for (const int bEnable : {0, 1}) {
        for (const int nChoice : {0, 1, -1}) {
            CSettingsDlg dialog(m_settings);
            Open(dialog, {nChoice, 7, bEnable, 1});
            const bool bOn = bEnable != 0;
            EXPECT_EQ(dialog.m_btnCheckOnStartup->isEnabled(), bOn) << bEnable << "/" << nChoice;
            EXPECT_EQ(dialog.m_btnAutoUpdateEvery->isEnabled(), bOn) << bEnable << "/" << nChoice;
            EXPECT_EQ(dialog.m_btnAskForConfirmation->isEnabled(), bOn) << bEnable << "/" << nChoice;
            // The interval box needs both conditions. With updating on and choice -1, the radio
            // buttons are enabled but neither is checked, so the box stays disabled.
            EXPECT_EQ(dialog.m_editUpdateInterval->isEnabled(), bOn && nChoice == 1) << bEnable << "/" << nChoice;
            EXPECT_EQ(dialog.m_btnCheckOnStartup->isChecked(), nChoice == 0);
            EXPECT_EQ(dialog.m_btnAutoUpdateEvery->isChecked(), nChoice == 1);
            EXPECT_TRUE(dialog.m_btnUpdateNow->isEnabled());
        }
    }
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(SettingsDlgTest, ClicksChangeTheEnabledStates)
{
    CSettingsDlg dialog(m_settings);
    Open(dialog, {0, 7, 0, 0});
    EXPECT_FALSE(dialog.m_btnCheckOnStartup->isEnabled());

    dialog.m_btnEnableAutoUpdate->click();
    // The click already reads the controls into the members, without waiting for OK.
    EXPECT_EQ(dialog.m_bEnableAutoUpdate, 1);
    EXPECT_TRUE(dialog.m_btnCheckOnStartup->isEnabled());
    EXPECT_TRUE(dialog.m_btnAskForConfirmation->isEnabled());
    EXPECT_FALSE(dialog.m_editUpdateInterval->isEnabled());

    dialog.m_btnAutoUpdateEvery->click();
    EXPECT_TRUE(dialog.m_editUpdateInterval->isEnabled());
    EXPECT_FALSE(dialog.m_btnCheckOnStartup->isChecked());
    dialog.m_btnCheckOnStartup->click();
    EXPECT_FALSE(dialog.m_editUpdateInterval->isEnabled());
    EXPECT_EQ(dialog.m_editUpdateInterval->text().toStdString(), "7") << "a disabled box keeps its value";

    // The arrow keys move between the radio buttons, which acts as a click.
    QApplication::setActiveWindow(&dialog); // the keys go to the application's focus widget
    dialog.m_btnCheckOnStartup->setFocus();
    PressKey(dialog.m_btnCheckOnStartup, Qt::Key_Down);
    EXPECT_TRUE(dialog.m_btnAutoUpdateEvery->isChecked());
    EXPECT_TRUE(dialog.m_editUpdateInterval->isEnabled());

    dialog.m_btnEnableAutoUpdate->click();
    EXPECT_EQ(dialog.m_bEnableAutoUpdate, 0);
    EXPECT_FALSE(dialog.m_btnAutoUpdateEvery->isEnabled());
    EXPECT_FALSE(dialog.m_editUpdateInterval->isEnabled());
    EXPECT_TRUE(m_boxes.empty());
}

// A text that is no integer leaves the member at its old 7, whereas a number out of range is
// stored before it is refused: "500" leaves 500 behind.
TEST_F(SettingsDlgTest, OkReadsTheIntervalByTheDialogRules)
{
    struct
    {
        const char* text;
        const char* message; // null: accepted
        int nInterval;       // the member afterwards
    } const cases[] = {
        {" 14 ", nullptr, 14},  {"120", nullptr, 120},     {"1", nullptr, 1},       {"14 days", kNotAnInteger, 7},
        {"", kNotAnInteger, 7}, {"-0", kNotAnInteger, 7},  {"-5", kOutOfRange, -5}, {"500", kOutOfRange, 500},
        {"0", kOutOfRange, 0},  {"121", kOutOfRange, 121},
    };
    for (const auto& c : cases) {
        m_boxes.clear();
        CSettingsDlg dialog(m_settings);
        Open(dialog, {1, 7, 1, 1});
        dialog.m_editUpdateInterval->setText(c.text);
        // Clears the tick that Open set. An accepted interval lets the read go on and store 0; a
        // refused one stops it earlier, so the member keeps 1.
        dialog.m_btnAskForConfirmation->click();
        dialog.m_btnOK->click();

        EXPECT_EQ(dialog.m_nUpdateInterval, c.nInterval) << c.text;
        if (!c.message) {
            EXPECT_TRUE(m_boxes.empty()) << c.text;
            EXPECT_FALSE(dialog.isVisible()) << c.text;
            EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.text;
            EXPECT_EQ(dialog.m_bAskForConfirmation, 0) << c.text;
            continue;
        }
        ASSERT_EQ(m_boxes.size(), 1u) << c.text;
        EXPECT_EQ(m_boxes[0].text, c.message) << c.text;
        EXPECT_EQ(m_boxes[0].title, "OVTHotlist");
        EXPECT_EQ(m_boxes[0].icon, SMessageBox::EIcon::Exclamation);
        EXPECT_EQ(m_boxes[0].buttons, SMessageBox::EButtons::Ok);
        EXPECT_TRUE(dialog.isVisible()) << c.text << ": the dialog stays open";
        EXPECT_TRUE(dialog.isEnabled());
        EXPECT_EQ(dialog.focusWidget(), dialog.m_editUpdateInterval) << c.text;
        // The whole text is selected, so typing replaces the refused entry. For the empty text
        // both sides are empty.
        EXPECT_EQ(dialog.m_editUpdateInterval->selectedText(), dialog.m_editUpdateInterval->text()) << c.text;
        EXPECT_EQ(dialog.m_bAskForConfirmation, 1) << c.text << ": members after the interval keep their values";
    }
}

TEST_F(SettingsDlgTest, AnIntervalInADisabledBoxStillBlocksOk)
{
    for (const int bEnable : {0, 1}) {
        m_boxes.clear();
        CSettingsDlg dialog(m_settings);
        // Choice 0 keeps the interval box disabled for both values of bEnable, yet its 121 is
        // still checked. The first message comes on opening and the second on OK.
        Open(dialog, {0, 121, bEnable, 1});
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{kOutOfRange}) << "reported as the dialog opens";
        EXPECT_TRUE(dialog.isVisible()) << "and it opens all the same";
        // The focus stays on the first control, unlike a refusal on OK with an enabled box, which
        // moves it to the interval.
        EXPECT_EQ(dialog.focusWidget(), dialog.m_btnEnableAutoUpdate);
        ASSERT_FALSE(dialog.m_editUpdateInterval->isEnabled());

        dialog.m_btnOK->click();
        EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kOutOfRange, kOutOfRange}));
        EXPECT_TRUE(dialog.isVisible());
    }

    // With automatic updating on, choosing "Auto-Update every" lets the user correct the number.
    CSettingsDlg dialog(m_settings);
    Open(dialog, {0, 121, 1, 1});
    // The choice takes effect although the box still holds 121 at this moment; otherwise the
    // number could not be reached to correct it.
    dialog.m_btnAutoUpdateEvery->click();
    ASSERT_TRUE(dialog.m_editUpdateInterval->isEnabled());
    dialog.m_editUpdateInterval->setText("30");
    dialog.m_btnOK->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.m_nUpdateInterval, 30);
    EXPECT_EQ(dialog.m_nUpdateChoice, 1);
}

// The check box and its member can disagree after a refused read: the box is cleared while the
// member stays 1, and the enabled states follow the member.
TEST_F(SettingsDlgTest, AFailedReadKeepsTheEnabledStatesOfTheValuesReadLast)
{
    CSettingsDlg dialog(m_settings);
    Open(dialog, {1, 7, 1, 1});
    dialog.m_editUpdateInterval->setText("abc");
    dialog.m_btnEnableAutoUpdate->click(); // cleared now, but the read stops at the interval
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kNotAnInteger});
    EXPECT_FALSE(dialog.m_btnEnableAutoUpdate->isChecked());
    EXPECT_EQ(dialog.m_bEnableAutoUpdate, 1);
    EXPECT_TRUE(dialog.m_btnCheckOnStartup->isEnabled());
    EXPECT_TRUE(dialog.m_editUpdateInterval->isEnabled());

    dialog.m_editUpdateInterval->setText("9");
    dialog.m_btnEnableAutoUpdate->click(); // ticked again: the read succeeds
    EXPECT_EQ(dialog.m_bEnableAutoUpdate, 1);
    // With a valid 9 in the box, this click is read through to the end, so the member and the
    // enabled states change together. No second message appears.
    dialog.m_btnEnableAutoUpdate->click();
    EXPECT_EQ(dialog.m_bEnableAutoUpdate, 0);
    EXPECT_FALSE(dialog.m_btnCheckOnStartup->isEnabled());
    EXPECT_FALSE(dialog.m_editUpdateInterval->isEnabled());
    EXPECT_EQ(m_boxes.size(), 1u);
}

// Ticking the box must enable the controls even though the interval is refused. Otherwise the bad
// number would sit in a disabled box and block OK with no way to change it.
TEST_F(SettingsDlgTest, TickingEnableWithABadIntervalStoredLetsTheUserCorrectIt)
{
    const struct
    {
        const char* description;
        SValues stored;
        const char* message;
    } cases[] = {
        {"out of range, every N days", {1, 121, 0, 1}, kOutOfRange},
        {"out of range, at every start", {0, 0, 0, 1}, kOutOfRange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        m_boxes.clear();
        StoreSchedule(c.stored);
        // The dialog is run on values that have been through the store, as they would be after a
        // start.
        m_settings.LoadSettings();
        WhenShown<CSettingsDlg>([&](CSettingsDlg& dialog) {
            EXPECT_FALSE(dialog.m_btnAutoUpdateEvery->isEnabled());
            dialog.m_btnEnableAutoUpdate->click();
            // One message comes from opening the dialog and one from the tick.
            EXPECT_EQ(BoxTexts(), (std::vector<std::string>{c.message, c.message})) << "the interval is still refused";
            EXPECT_TRUE(dialog.m_btnCheckOnStartup->isEnabled());
            EXPECT_TRUE(dialog.m_btnAutoUpdateEvery->isEnabled());
            EXPECT_TRUE(dialog.m_btnAskForConfirmation->isEnabled());
            EXPECT_EQ(dialog.m_editUpdateInterval->isEnabled(), c.stored.nChoice == 1);
            // In the second case choice 0 is stored, so the interval box stays disabled until the
            // other radio button is picked. Both cases therefore end with choice 1 and interval
            // 30.
            if (c.stored.nChoice != 1)
                dialog.m_btnAutoUpdateEvery->click();
            // A failing ASSERT leaves only this lambda; WhenShown then cancels the open dialog, so
            // the modal run still ends.
            ASSERT_TRUE(dialog.m_editUpdateInterval->isEnabled());
            dialog.m_editUpdateInterval->setText("30");
            dialog.m_btnOK->click();
        });
        EXPECT_TRUE(RunSettingsDialog(m_settings, {}));
        ExpectSchedule(StoredSettings(), {1, 30, 1, 1});
    }
}

TEST_F(SettingsDlgTest, CheckValuesOutsideZeroToTwoCountAsCleared)
{
    struct
    {
        int bValue;
        int bFilled; // the member after the controls were filled
        bool bTicked;
    } const cases[] = {{0, 0, false}, {1, 1, true}, {2, 2, true}, {3, 0, false}, {-1, 0, false}, {INT_MAX, 0, false}};
    for (const auto& c : cases) {
        CSettingsDlg dialog(m_settings);
        // The interval must be valid, because UpdateData(true) fails on a bad one and would not
        // get as far as the confirmation value.
        dialog.m_nUpdateInterval = 7;
        dialog.m_bEnableAutoUpdate = 1;
        dialog.m_bAskForConfirmation = c.bValue;
        // Filling the controls also corrects the member: 3 becomes 0, while 2 stays 2 and shows as
        // ticked. Reading back then gives plain 0 or 1, so the 2 turns into 1.
        dialog.UpdateData(false);
        EXPECT_EQ(dialog.m_bAskForConfirmation, c.bFilled) << c.bValue;
        EXPECT_EQ(dialog.m_btnAskForConfirmation->isChecked(), c.bTicked) << c.bValue;
        ASSERT_TRUE(dialog.UpdateData(true));
        EXPECT_EQ(dialog.m_bAskForConfirmation, c.bTicked ? 1 : 0) << c.bValue;
    }
}

TEST_F(SettingsDlgTest, FillingSelectsTheRadioOfTheChoiceAndNoneForOtherValues)
{
    CSettingsDlg dialog(m_settings);
    Open(dialog, {0, 7, 1, 1});
    // The order moves between a selected button and none. Going from 1 to -1 is the hard step,
    // because Qt does not let the checked button of an exclusive group simply be unchecked.
    for (const int nChoice : {1, -1, 0, 2, 1, INT_MIN}) {
        dialog.m_nUpdateChoice = nChoice;
        dialog.UpdateData(false);
        EXPECT_EQ(dialog.m_btnCheckOnStartup->isChecked(), nChoice == 0) << nChoice;
        EXPECT_EQ(dialog.m_btnAutoUpdateEvery->isChecked(), nChoice == 1) << nChoice;
        ASSERT_TRUE(dialog.UpdateData(true));
        // Reading back with no button checked gives -1, so a 2 or INT_MIN does not survive the
        // round trip.
        EXPECT_EQ(dialog.m_nUpdateChoice, nChoice == 0 || nChoice == 1 ? nChoice : -1) << nChoice;
    }
    // Afterwards the pair is exclusive again.
    dialog.m_btnCheckOnStartup->click();
    dialog.m_btnAutoUpdateEvery->click();
    EXPECT_FALSE(dialog.m_btnCheckOnStartup->isChecked());
}

TEST_F(SettingsDlgTest, OkSavesTheFourValuesToTheStore)
{
    StoreSchedule({0, 7, 1, 1});
    // Changed after StoreSchedule has saved, so this value can reach the store only through the
    // save that OK triggers.
    m_settings.m_strServer = "updates.example.org";
    // Queued first, because RunSettingsDialog does not return until the dialog has closed.
    WhenShown<CSettingsDlg>([](CSettingsDlg& dialog) {
        dialog.m_btnAutoUpdateEvery->click();
        dialog.m_editUpdateInterval->setText(" 30 ");
        dialog.m_btnAskForConfirmation->click();
        dialog.m_btnOK->click();
    });
    EXPECT_TRUE(RunSettingsDialog(m_settings, {}));
    ExpectSchedule(m_settings, {1, 30, 1, 0});
    const CAgentSettings stored = StoredSettings();
    ExpectSchedule(stored, {1, 30, 1, 0});
    EXPECT_EQ(stored.m_strServer, "updates.example.org") << "all settings are saved";
}

TEST_F(SettingsDlgTest, ValuesOfDisabledControlsAreSavedToo)
{
    StoreSchedule({0, 7, 1, 1});
    WhenShown<CSettingsDlg>([](CSettingsDlg& dialog) {
        dialog.m_btnAutoUpdateEvery->click();
        dialog.m_editUpdateInterval->setText("14");
        // Turning automatic updating off disables the interval box, but its 14 and the choice of 1
        // are still read and saved on OK.
        dialog.m_btnEnableAutoUpdate->click();
        EXPECT_FALSE(dialog.m_editUpdateInterval->isEnabled());
        dialog.m_btnOK->click();
    });
    EXPECT_TRUE(RunSettingsDialog(m_settings, {}));
    ExpectSchedule(StoredSettings(), {1, 14, 0, 1});
}

TEST_F(SettingsDlgTest, AStoredChoiceOutsideTheGroupOpensWithNoRadioAndSavesMinusOne)
{
    // A choice of 5 matches neither radio button. Pressing OK without touching anything therefore
    // replaces the stored 5 with -1.
    StoreSchedule({5, 7, 1, 1});
    WhenShown<CSettingsDlg>([](CSettingsDlg& dialog) {
        EXPECT_FALSE(dialog.m_btnCheckOnStartup->isChecked());
        EXPECT_FALSE(dialog.m_btnAutoUpdateEvery->isChecked());
        EXPECT_FALSE(dialog.m_editUpdateInterval->isEnabled());
        dialog.m_btnOK->click();
    });
    EXPECT_TRUE(RunSettingsDialog(m_settings, {}));
    EXPECT_EQ(m_settings.m_nUpdateChoice, -1);
    EXPECT_EQ(StoredSettings().m_nUpdateChoice, -1);
}

TEST_F(SettingsDlgTest, CancelEscAndTheCloseBoxChangeNothing)
{
    // Three ways to leave the dialog without OK, all run through the same steps below.
    const std::function<void(CSettingsDlg&)> closers[] = {
        [](CSettingsDlg& dialog) { dialog.m_btnCancel->click(); },
        [](CSettingsDlg& dialog) { PressKey(dialog.focusWidget(), Qt::Key_Escape); },
        [](CSettingsDlg& dialog) { dialog.close(); },
    };
    StoreSchedule({0, 7, 1, 1});
    for (const auto& close : closers) {
        std::vector<int> commands;
        WhenShown<CSettingsDlg>([&close](CSettingsDlg& dialog) {
            dialog.m_btnAutoUpdateEvery->click();
            // Typed after the radio click, which had read the old 7. Neither the later clicks nor
            // the closing read the 55, as the check after closing shows.
            dialog.m_editUpdateInterval->setText("55");
            dialog.m_btnAskForConfirmation->click();
            dialog.m_btnUpdateNow->click();
            close(dialog);
            EXPECT_FALSE(dialog.isVisible());
            EXPECT_EQ(dialog.m_nUpdateInterval, 7) << "nothing is read back";
        });
        // Returns false when the dialog was not accepted. The router records the command IDs, so
        // the update started before closing can be told apart from the discarded edits.
        EXPECT_FALSE(RunSettingsDialog(m_settings, [&commands](int nID) {
            commands.push_back(nID);
            return true;
        }));
        EXPECT_EQ(commands, std::vector<int>{res::ID_UPDATE_NOW}) << "the update that ran is not undone";
        ExpectSchedule(m_settings, {0, 7, 1, 1});
        ExpectSchedule(StoredSettings(), {0, 7, 1, 1});
    }
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(SettingsDlgTest, UpdateNowGoesThroughTheRouterWhileTheDialogStaysOpen)
{
    for (const bool bEnabled : {true, false}) {
        std::vector<int> commands;
        bool bOpenDuringCommand = false;
        // The router needs the dialog, which does not exist yet while its constructor arguments
        // are built. The pointer is filled in right after construction, before any click can call
        // the router.
        CSettingsDlg* pDialog = nullptr;
        CSettingsDlg dialog(m_settings, [&](int nID) {
            commands.push_back(nID);
            bOpenDuringCommand = pDialog->isVisible();
            return bEnabled;
        });
        pDialog = &dialog;
        Open(dialog, {1, 7, 1, 1});
        // This text would raise a message if Update Now read the controls, so the empty m_boxes
        // below shows that it does not.
        dialog.m_editUpdateInterval->setText("not read");
        dialog.m_btnUpdateNow->click();
        EXPECT_EQ(commands, std::vector<int>{res::ID_UPDATE_NOW});
        EXPECT_TRUE(bOpenDuringCommand);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.m_nUpdateInterval, 7) << "the values in the dialog play no part";
        EXPECT_TRUE(m_boxes.empty());
    }

    // The router is optional: without one, the click leaves the dialog open.
    CSettingsDlg withoutRouter(m_settings);
    Open(withoutRouter, {1, 7, 1, 1});
    withoutRouter.m_btnUpdateNow->click();
    EXPECT_TRUE(withoutRouter.isVisible());
}

TEST_F(SettingsDlgTest, HelpOpensTheHelpWindowOverTheDialog)
{
    CSettingsDlg dialog(m_settings);
    Open(dialog, {0, 7, 1, 1});
    // Moves the dialog away from the screen's origin, so that the position check below compares
    // against a place of its own.
    dialog.move(120, 90);
    bool bHelpShown = false;
    // Must be queued before the click, because the click returns only after the help window has
    // closed.
    WhenShown<CHelpDlg>([&](CHelpDlg& help) {
        bHelpShown = true;
        EXPECT_EQ(help.parentWidget(), &dialog);
        EXPECT_EQ(help.windowModality(), Qt::WindowModal) << "the settings dialog waits for it";
        EXPECT_EQ(help.pos(), dialog.mapToGlobal(QPoint(0, 0))) << "at the top-left of the dialog's client area";
        EXPECT_EQ(help.m_browser->LocationURL(), "file://" + m_sandbox.Path("agent/OVTHelp.htm"));
        help.m_btnOK->click();
    });
    dialog.m_btnHelp->click();
    // Guards against an action that never ran, in which case the checks inside it would have been
    // skipped.
    EXPECT_TRUE(bHelpShown);
    EXPECT_EQ(FindShown<CHelpDlg>(), nullptr);
    EXPECT_TRUE(dialog.isVisible());
}

} // namespace
} // namespace ovt::ui
