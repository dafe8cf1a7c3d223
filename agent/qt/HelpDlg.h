#pragma once

#include <QDialog>

class QPushButton;

namespace ovt {
class CAgentSettings;
}

namespace ovt::ui {

class CWebBrowser2;

/** The name of the help page in the agent's folder. */
inline constexpr const char* kHelpPageName = "OVTHelp.htm";

/**
 * The help window: the agent's help page above a strip with "OK". Modal to its owner (the given
 * parent's window, else the application's main window). It opens with its top-left corner at the
 * top-left corner of the owner's client area; when the owner is not on screen (the agent's main
 * window never is), it opens centred on the screen instead. OK, Esc and the close box close it.
 */
class CHelpDlg : public QDialog
{
    Q_OBJECT

public:
    /** settings tells where the agent's folder, and so the help page, is. */
    explicit CHelpDlg(const CAgentSettings& settings, QWidget* pParent = nullptr);

    /** Runs the window until it is closed: kIdOk after OK, else kIdCancel. */
    int DoModal();

    /** Loads the help page: "file://" followed by its path, unescaped. */
    void ShowHelpPage();

    /** The first showing of each run loads the page and places the window, as opening it does. */
    void setVisible(bool bVisible) override;

    CWebBrowser2* m_browser = nullptr;
    QPushButton* m_btnOK = nullptr;

protected:
    virtual void OnInitDialog();

private:
    void PlaceAtOwner();

    const CAgentSettings& m_settings;
};

} // namespace ovt::ui
