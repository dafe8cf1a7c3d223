#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace ovt {
class CAgentSettings;
}

namespace ovt::ui {

/** The router of the agent's main window: carries a command out unless it is disabled; true when
 *  it ran. */
using CommandRouter = std::function<bool(int nID)>;

/**
 * The settings dialog: whether updates run automatically, at every browser start or every so many
 * days, the number of days and whether the agent asks first; also Update Now and Help. It edits
 * its four value members only; the caller copies them in and out (RunSettingsDialog).
 *
 * The controls carry their dialog ids as object names (IDC_ENABLE_AUTO_UPDATE, IDC_UPDATE_NOW,
 * IDC_CHECK_ON_STARTUP, IDC_AUTO_UPDATE_EVERY, IDC_UPDATE_INTERVAL, IDC_ASK_CONFIRMATION, IDOK,
 * IDCANCEL, IDC_SETTINGS_HELP; the logo IDB_SETTINGS_LOGO).
 */
class CSettingsDlg : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kMinUpdateInterval = 1;
    static constexpr int kMaxUpdateInterval = 120;

    /** settings tells the help window where the agent's files are; the dialog reads no value of
     *  it. router receives the Update Now command; without one the button does nothing. */
    explicit CSettingsDlg(const CAgentSettings& settings, CommandRouter router = {}, QWidget* pParent = nullptr);

    /** Runs the dialog: kIdOk when the user confirmed valid values, else kIdCancel. */
    int DoModal();

    /** The settings dialog that is open now, or null. */
    static CSettingsDlg* FindOpen();
    /** Brings the dialog to the front and gives it the keyboard. */
    void BringToFront();

    /**
     * Exchanges the members with the controls. Filling (false) always succeeds. Reading back
     * (true) stops at the first value that fails its rule, tells the user why, puts the focus on
     * the interval box with its text selected and returns false; later members keep their values.
     */
    bool UpdateData(bool bSaveAndValidate = true);

    /** Reads the controls back (a failure is shown), then enables the schedule controls as the
     *  values read last allow; while the interval does not read, also as the boxes show them, so
     *  that the interval box can always be reached. */
    void UpdateControlStates();

    /** OK: closes with kIdOk once every value reads back. */
    void accept() override { OnOK(); }
    /** The first showing of each run fills the controls first, as opening the dialog does. */
    void setVisible(bool bVisible) override;

    int m_nUpdateChoice = -1; ///< 0 at every browser start, 1 every m_nUpdateInterval days, -1 neither
    int m_nUpdateInterval = 1;
    int m_bEnableAutoUpdate = 0;
    int m_bAskForConfirmation = 0;

    QCheckBox* m_btnEnableAutoUpdate = nullptr;
    QPushButton* m_btnUpdateNow = nullptr;
    QRadioButton* m_btnCheckOnStartup = nullptr;
    QRadioButton* m_btnAutoUpdateEvery = nullptr;
    QLineEdit* m_editUpdateInterval = nullptr;
    QCheckBox* m_btnAskForConfirmation = nullptr;
    QPushButton* m_btnOK = nullptr;
    QPushButton* m_btnCancel = nullptr;
    QPushButton* m_btnHelp = nullptr;

protected:
    virtual void OnInitDialog();
    virtual void OnOK();
    void OnUpdateNow();
    void OnSettingsHelp();
    void OnCheckOnStartup();
    void OnAutoUpdateEvery();

private:
    void CreateControls();
    void ArrangeControls();
    void SetTabOrder();
    void ConnectHandlers();
    void CenterOnScreen();
    void FillControls();
    bool ReadControls();
    /** Shows why the interval was refused and hands the interval box to the user. */
    bool FailOnInterval(const std::string& message);
    void SelectRadio(int nIndex);
    int SelectedRadio() const;

    const CAgentSettings& m_settings;
    CommandRouter m_router;
};

/**
 * Reads a dialog's integer text: at most its first 31 characters; blanks or tabs, an optional
 * sign, digits, blanks or tabs, and nothing else. A value of zero passes only when its first
 * character after the blanks is the digit 0 (so "-0" fails). Values beyond 32 bits become the
 * nearest 32-bit value. On failure *pValue is left as it was.
 */
bool ParseDialogInteger(std::string_view text, std::int32_t* pValue);

/**
 * The Settings command: copies the four schedule settings into the dialog, runs it, and when the
 * user confirms, copies them back and saves all settings. True when the settings were saved.
 */
bool RunSettingsDialog(CAgentSettings& settings, CommandRouter router);

} // namespace ovt::ui
