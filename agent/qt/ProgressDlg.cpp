/*
 * Shows the progress of work that runs on the user-interface thread itself. Create disables the
 * owner, builds the controls and shows the window; DestroyWindow undoes this. Between the two, the
 * worker must keep calling SetPos or CheckCancelButton, since these handle the waiting events that
 * repaint the window and deliver a click on Cancel. Cancelling only sets m_bCancel, which the
 * worker reads when it next asks.
 */
#include "agent/qt/ProgressDlg.h"

#include <algorithm>
#include <cstdio>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "agent/qt/AppWindow.h"
#include "agent/qt/StringTable.h"
#include "agent/qt/Translation.h"

namespace ovt {

namespace {

void EnableAndShow(QWidget* pControl)
{
    pControl->setEnabled(true);
    pControl->show();
}

} // namespace

std::string PercentTextFor(int nPos, int nLower, int nUpper)
{
    // The range must not be empty, or this divides by zero. For 0 to 100, position 37 gives "37%",
    // 100 stays "100%", and 200 gives 200 % 100, so "0%".
    int p = (nPos - nLower) * 100 / (nUpper - nLower);
    if (p != 100)
        p %= 100;
    char text[16];
    std::snprintf(text, sizeof text, "%d%c", p, '%');
    return text;
}

CProgressDlg::CProgressDlg(unsigned captionId) : m_nCaptionID(captionId ? captionId : res::IDS_UPDATING)
{
    // A caption bar but no close box; the window manager's close request counts as Cancel.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
}

CProgressDlg::~CProgressDlg()
{
    // Without this an owner disabled by Create would stay disabled after the window is gone.
    if (m_bWindowExists)
        DestroyWindow();
}

bool CProgressDlg::Create(QWidget* pParent)
{
    m_pOwner = pParent ? pParent->window() : ui::AppMainWindow();
    // An owner that is already disabled is left alone and not noted, so that this window does not
    // later enable what someone else disabled.
    if (m_pOwner && m_pOwner->isEnabled()) {
        m_pOwner->setEnabled(false);
        m_bParentDisabled = true;
    }
    if (!CreateDialogWindow()) {
        ReEnableOwner();
        return false;
    }
    m_bWindowExists = true;
    return true;
}

bool CProgressDlg::CreateDialogWindow()
{
    m_wndStatus = new QLabel(this);
    m_wndPercent = new QLabel(" 0 %", this);
    m_wndProgress = new QProgressBar(this);
    m_wndProgress->setTextVisible(false);
    m_wndCancel = new QPushButton(tr("Cancel"), this);
    // Enter presses Cancel while the button is visible and enabled.
    m_wndCancel->setDefault(true);
    connect(m_wndCancel, &QPushButton::clicked, this, [this] { OnCancel(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_wndStatus);
    layout->addWidget(m_wndPercent, 0, Qt::AlignHCenter);
    layout->addWidget(m_wndProgress);
    layout->addWidget(m_wndCancel, 0, Qt::AlignHCenter);
    setFixedSize(280, 130);
    move(0, 0);

    // Needs the controls built above, and runs before show() so that parts to be hidden never
    // appear.
    OnInitDialog();
    show();
    return true;
}

void CProgressDlg::OnInitDialog()
{
    m_wndProgress->setRange(m_nLower, m_nUpper);
    m_wndProgress->setValue(m_nLower);
    if (!m_bShowCancel) {
        m_wndCancel->setEnabled(false);
        m_wndCancel->hide();
    }
    if (!m_bShowProgress) {
        m_wndProgress->setEnabled(false);
        m_wndProgress->hide();
        m_wndPercent->setEnabled(false);
        m_wndPercent->hide();
    }
    setWindowTitle(QString::fromStdString(res::LoadString(m_nCaptionID)));
}

// Empty on purpose of accept(): QDialog's own version would close the window.
void CProgressDlg::OnOK() {}

void CProgressDlg::OnCancel()
{
    m_bCancel = true;
}

void CProgressDlg::closeEvent(QCloseEvent* event)
{
    OnCancel();
    // The window stays; only its creator takes it away.
    event->ignore();
}

bool CProgressDlg::DestroyWindow()
{
    // The owner is enabled before this window hides, so that it can take the activation back.
    ReEnableOwner();
    hide();
    m_bWindowExists = false;
    return true;
}

void CProgressDlg::ReEnableOwner()
{
    // The pointer is a QPointer and turns null if the owner is destroyed first.
    if (m_bParentDisabled && m_pOwner)
        m_pOwner->setEnabled(true);
    m_bParentDisabled = false;
}

void CProgressDlg::SetStatus(const std::string& text)
{
    if (m_wndStatus)
        m_wndStatus->setText(QString::fromStdString(text));
}

int CProgressDlg::SetPos(int nPos)
{
    // Handlers run in here, so m_bCancel may have changed by the time SetPos returns.
    PumpMessages();
    // Before Create there is no bar, and the lower bound stands for the previous position.
    if (!m_wndProgress)
        return m_nLower;
    const int previous = m_wndProgress->value();
    m_wndProgress->setValue(std::clamp(nPos, m_nLower, m_nUpper));
    // Gets the position as given, not clamped: SetPos(150) puts the bar at 100, but the text reads
    // "50%".
    UpdatePercent(nPos);
    return previous;
}

void CProgressDlg::UpdatePercent(int nPos)
{
    const QString text = QString::fromStdString(PercentTextFor(nPos, m_nLower, m_nUpper));
    // Setting the label only on a change spares needless repaints when positions come quickly.
    if (m_wndPercent->text() != text)
        m_wndPercent->setText(text);
}

void CProgressDlg::ShowStatus(const std::string& text)
{
    // The text is the English source, looked up in the "UpdateSession" context; SetStatus itself
    // takes text that is ready to show.
    SetStatus(TranslatedText({"UpdateSession", text.c_str(), {}}));
}

void CProgressDlg::ShowCancelButton()
{
    if (m_wndCancel)
        EnableAndShow(m_wndCancel);
}

void CProgressDlg::ShowProgressBar()
{
    if (m_wndProgress)
        EnableAndShow(m_wndProgress);
    if (m_wndPercent)
        EnableAndShow(m_wndPercent);
}

void CProgressDlg::BringToFront(bool bStayOnTop)
{
    // The owner is raised first, so that this window ends up above it.
    if (QWidget* owner = ui::AppMainWindow()) {
        owner->raise();
        owner->activateWindow();
        owner->setFocus();
    }
    raise();
    activateWindow();
    setFocus();
    if (bStayOnTop && !windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
        // Changing the flags takes the window off the screen.
        setWindowFlag(Qt::WindowStaysOnTopHint);
        show();
    }
}

bool CProgressDlg::CheckCancelButton()
{
    // Events first, so that a click still waiting in the queue counts in this very answer.
    PumpMessages();
    return m_bCancel;
}

void CProgressDlg::PumpMessages()
{
    QCoreApplication::processEvents();
}

std::string CProgressDlg::StatusText() const
{
    return m_wndStatus ? m_wndStatus->text().toStdString() : std::string();
}

std::string CProgressDlg::PercentText() const
{
    return m_wndPercent ? m_wndPercent->text().toStdString() : std::string();
}

} // namespace ovt
