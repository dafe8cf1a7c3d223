#pragma once

#include <cstdint>
#include <string>

#include <QDialog>
#include <QPointer>

#include "agent/update/ProgressWindow.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace ovt {

/**
 * The small modeless window an update run shows: caption, status line, percentage, progress bar
 * and Cancel. While it exists its owner (the application's main window) is disabled. Cancel only
 * raises a flag that the update run asks for; the window stays until its creator destroys it.
 * The update run sees it as its IProgressWindow, and its texts are translated as they are shown.
 */
class CProgressDlg : public QDialog, public IProgressWindow
{
    Q_OBJECT

public:
    /** captionId 0 means the default caption, "Updating Orvanta...". */
    explicit CProgressDlg(unsigned captionId = 0);
    ~CProgressDlg() override;

    /** Disables the owner (the given window's top-level window, else the application's main
     *  window) and shows the window. False when the window cannot be made; the owner is then as
     *  it was. */
    bool Create(QWidget* pParent);
    /** Enables the owner again if this window disabled it, then takes the window off the screen. */
    bool DestroyWindow();
    bool IsWindow() const { return m_bWindowExists; }

    void SetStatus(const std::string& text);
    /** Moves the bar (kept within its range) and updates the percent text; the previous position. */
    int SetPos(int nPos);
    /** Handles waiting events, then tells whether the user has cancelled (for good, once so). */
    bool CheckCancelButton();
    /** Handles every waiting event of the thread and returns; never waits. */
    void PumpMessages();

    /** The OK command (e.g. from the keyboard) leaves the window as it is; Cancel and Esc only
     *  raise the cancel flag. */
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

    // IProgressWindow
    void ShowStatus(const std::string& text) override;
    void ShowCancelButton() override;
    void ShowProgressBar() override;
    void ShowPercent(int nPercent) override { SetPos(nPercent); }
    bool IsCancelAsked() override { return CheckCancelButton(); }
    void BringToFront(bool bStayOnTop) override;

    std::string StatusText() const;
    std::string PercentText() const;

    bool m_bShowCancel = false;
    bool m_bShowProgress = false;
    QLabel* m_wndPercent = nullptr;
    QPushButton* m_wndCancel = nullptr;
    QProgressBar* m_wndProgress = nullptr;
    unsigned m_nCaptionID;
    const int m_nLower = 0;
    const int m_nUpper = 100;
    const int m_nStep = 10;
    bool m_bCancel = false;
    bool m_bParentDisabled = false;

protected:
    /** Builds and shows the window; a test may make it fail. */
    virtual bool CreateDialogWindow();
    virtual void OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    void closeEvent(QCloseEvent* event) override;

private:
    void UpdatePercent(int nPos);
    void ReEnableOwner();

    QLabel* m_wndStatus = nullptr;
    QPointer<QWidget> m_pOwner;
    bool m_bWindowExists = false;
};

/** The percent text for a bar position: p = (pos - lower) * 100 / (upper - lower), truncated; any
 *  p but 100 is taken modulo 100 (so 150 reads 50%). */
std::string PercentTextFor(int nPos, int nLower, int nUpper);

} // namespace ovt
