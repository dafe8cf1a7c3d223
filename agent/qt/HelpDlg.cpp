/*
 * Shows the help page in an embedded browser above an OK button. DoModal runs the dialog, and
 * setVisible prepares it just before it appears: position, page, then focus.
 */
#include "agent/qt/HelpDlg.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "agent/qt/AppWindow.h"
#include "agent/qt/MessageBox.h"
#include "agent/qt/WebBrowser2.h"
#include "shared/AgentSettings.h"

namespace ovt::ui {

namespace {

constexpr QSize kWindowSize(560, 460);

} // namespace

CHelpDlg::CHelpDlg(const CAgentSettings& settings, QWidget* pParent) : QDialog(pParent), m_settings(settings)
{
    setWindowTitle(tr("About Orvanta Navrail"));
    // Caption and close box on a fixed frame: no minimise or maximise buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Modal to its owner only, like the settings dialog it may be opened from.
    setWindowModality(Qt::WindowModal);

    m_btnOK = new QPushButton(tr("OK"), this);
    m_btnOK->setObjectName("IDOK");
    m_btnOK->setDefault(true);
    m_browser = new CWebBrowser2(this);
    m_browser->setObjectName("IDC_BROWSER");
    connect(m_btnOK, &QPushButton::clicked, this, &QDialog::accept);

    auto* strip = new QHBoxLayout;
    strip->addStretch();
    strip->addWidget(m_btnOK);
    strip->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, layout->contentsMargins().bottom());
    layout->addWidget(m_browser, 1);
    layout->addLayout(strip);
    // OK comes first in the tab order although it was placed below the browser.
    setTabOrder(m_btnOK, m_browser);
    setFixedSize(kWindowSize);
}

// Closing by the close box or Escape counts as Cancel.
int CHelpDlg::DoModal()
{
    return exec() == QDialog::Accepted ? kIdOk : kIdCancel;
}

void CHelpDlg::setVisible(bool bVisible)
{
    // The visibility check keeps a repeated show from moving the dialog and reloading the page.
    if (bVisible && !isVisible())
        OnInitDialog();
    QDialog::setVisible(bVisible);
}

void CHelpDlg::OnInitDialog()
{
    PlaceAtOwner();
    ShowHelpPage();
    m_btnOK->setFocus(Qt::OtherFocusReason);
}

void CHelpDlg::ShowHelpPage()
{
    m_browser->Navigate("file://" + m_settings.GetAgentDirPath(kHelpPageName));
}

// Without a visible owner the dialog is centred: on a free area of 1920 by 1040 at the origin,
// (959, 519) - (279, 229) puts its corner at (680, 290). The size must be fixed beforehand.
void CHelpDlg::PlaceAtOwner()
{
    QWidget* pOwner = parentWidget() ? parentWidget()->window() : AppMainWindow();
    if (pOwner && pOwner->isVisible())
        move(pOwner->mapToGlobal(QPoint(0, 0)));
    else
        move(screen()->availableGeometry().center() - rect().center());
}

} // namespace ovt::ui
