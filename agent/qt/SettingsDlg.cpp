#include "agent/qt/SettingsDlg.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

#include "agent/qt/HelpDlg.h"
#include "agent/qt/MessageBox.h"
#include "agent/qt/StringTable.h"
#include "agent/res/Resource.h"
#include "shared/AgentSettings.h"

// The logo sits in this static library's resources, which the linker keeps only when something
// asks for them; Q_INIT_RESOURCE must be used outside any namespace.
static void InitDialogResources()
{
    Q_INIT_RESOURCE(dialogs);
}

namespace ovt::ui {

namespace {

constexpr std::size_t kMaxIntegerChars = 31;
constexpr const char* kLogoResource = ":/dialogs/SettingsLogo.png";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string RangeMessage(int nMin, int nMax)
{
    return QString::fromStdString(res::LoadString(res::AFX_IDP_PARSE_INT_RANGE)).arg(nMin).arg(nMax).toStdString();
}

// Controls carry their dialog ids as object names, so that layout code and tests can find them.
template <typename Control> Control* Named(Control* pControl, const char* id)
{
    pControl->setObjectName(id);
    return pControl;
}

// A check box shows 0 as cleared and 1 or 2 as ticked; any other member value counts as 0 first.
void FillCheck(QCheckBox* pBox, int& bValue)
{
    if (bValue < 0 || bValue > 2)
        bValue = 0;
    pBox->setChecked(bValue != 0);
}

// The scheduler thread reads the schedule settings while the agent runs.
void WriteShared(std::int32_t& setting, int nValue)
{
    std::atomic_ref<std::int32_t>(setting).store(nValue, std::memory_order_relaxed);
}

} // namespace

bool ParseDialogInteger(std::string_view text, std::int32_t* pValue)
{
    text = text.substr(0, std::min(text.size(), kMaxIntegerChars));
    std::size_t pos = 0;
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    const std::size_t start = pos;
    const bool bNegative = pos < text.size() && text[pos] == '-';
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+'))
        ++pos;

    // The magnitude saturates just beyond the 32-bit range, so long digit strings cannot overflow.
    constexpr std::int64_t kSaturation = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    const std::size_t digitsStart = pos;
    std::int64_t magnitude = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
        magnitude = std::min(magnitude * 10 + (text[pos] - '0'), kSaturation);
    if (pos == digitsStart)
        return false;
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    if (pos != text.size())
        return false;

    const std::int64_t value =
        std::clamp(bNegative ? -magnitude : magnitude, std::int64_t{std::numeric_limits<std::int32_t>::min()},
                   std::int64_t{std::numeric_limits<std::int32_t>::max()});
    if (value == 0 && text[start] != '0')
        return false;
    *pValue = static_cast<std::int32_t>(value);
    return true;
}

CSettingsDlg::CSettingsDlg(const CAgentSettings& settings, CommandRouter router, QWidget* pParent)
    : QDialog(pParent), m_settings(settings), m_router(std::move(router))
{
    InitDialogResources();
    setWindowTitle(tr("Orvanta's Navrail Settings"));
    // Caption and close box on a fixed frame: no minimise or maximise buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Modal to its owner only: the progress window and the messages of an update started from
    // here must stay usable while the dialog is open.
    setWindowModality(Qt::WindowModal);
    CreateControls();
    ArrangeControls();
    SetTabOrder();
    ConnectHandlers();
}

void CSettingsDlg::CreateControls()
{
    m_btnEnableAutoUpdate = Named(new QCheckBox(tr("Enable Auto-Update"), this), "IDC_ENABLE_AUTO_UPDATE");
    m_btnUpdateNow = Named(new QPushButton(tr("&Update Now"), this), "IDC_UPDATE_NOW");
    m_btnCheckOnStartup = Named(new QRadioButton(tr("Always Check on Startup"), this), "IDC_CHECK_ON_STARTUP");
    m_btnAutoUpdateEvery = Named(new QRadioButton(tr("Auto-Update every"), this), "IDC_AUTO_UPDATE_EVERY");
    m_editUpdateInterval = Named(new QLineEdit(this), "IDC_UPDATE_INTERVAL");
    m_btnAskForConfirmation = Named(new QCheckBox(tr("Ask for Confirmation"), this), "IDC_ASK_CONFIRMATION");
    m_btnOK = Named(new QPushButton(tr("OK"), this), "IDOK");
    m_btnCancel = Named(new QPushButton(tr("Cancel"), this), "IDCANCEL");
    m_btnHelp = Named(new QPushButton(tr("&Help"), this), "IDC_SETTINGS_HELP");

    // The two radio buttons are no tab stops: the keyboard reaches them only with the arrow keys
    // from one to the other, and the mouse selects them.
    m_btnCheckOnStartup->setFocusPolicy(Qt::ClickFocus);
    m_btnAutoUpdateEvery->setFocusPolicy(Qt::ClickFocus);
    m_btnOK->setDefault(true);
    const QFontMetrics metrics = m_editUpdateInterval->fontMetrics();
    m_editUpdateInterval->setFixedWidth(metrics.horizontalAdvance(QString(5, '0')) + 2 * metrics.averageCharWidth());
}

void CSettingsDlg::ArrangeControls()
{
    auto* topRow = new QHBoxLayout;
    topRow->addWidget(m_btnEnableAutoUpdate);
    topRow->addStretch();
    topRow->addWidget(m_btnUpdateNow);

    auto* group = new QGroupBox(tr("Update Settings:"), this);
    auto* everyRow = new QHBoxLayout;
    everyRow->addWidget(m_btnAutoUpdateEvery);
    everyRow->addWidget(m_editUpdateInterval);
    everyRow->addWidget(new QLabel(tr("day(s)."), group));
    everyRow->addStretch();
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(m_btnCheckOnStartup);
    groupLayout->addLayout(everyRow);
    groupLayout->addWidget(m_btnAskForConfirmation);

    auto* logoPanel = new QFrame(this);
    logoPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    logoPanel->setAutoFillBackground(true);
    QPalette white = logoPanel->palette();
    white.setColor(QPalette::Window, Qt::white);
    logoPanel->setPalette(white);
    auto* logo = Named(new QLabel(logoPanel), "IDB_SETTINGS_LOGO");
    logo->setPixmap(QPixmap(kLogoResource));
    auto* logoLayout = new QHBoxLayout(logoPanel);
    logoLayout->addWidget(logo, 0, Qt::AlignCenter);

    // OK, Help and Cancel in a column, as wide as the widest of the four push buttons.
    int nButtonWidth = 0;
    for (QPushButton* pButton : {m_btnUpdateNow, m_btnOK, m_btnHelp, m_btnCancel})
        nButtonWidth = std::max(nButtonWidth, pButton->sizeHint().width());
    auto* buttonColumn = new QVBoxLayout;
    for (QPushButton* pButton : {m_btnUpdateNow, m_btnOK, m_btnHelp, m_btnCancel})
        pButton->setMinimumWidth(nButtonWidth);
    buttonColumn->addWidget(m_btnOK);
    buttonColumn->addWidget(m_btnHelp);
    buttonColumn->addWidget(m_btnCancel);
    buttonColumn->addStretch();
    auto* bottomRow = new QHBoxLayout;
    bottomRow->addWidget(logoPanel, 1);
    bottomRow->addSpacing(2 * fontMetrics().averageCharWidth());
    bottomRow->addLayout(buttonColumn);

    auto* dialogLayout = new QVBoxLayout(this);
    dialogLayout->addLayout(topRow);
    dialogLayout->addWidget(group);
    dialogLayout->addLayout(bottomRow);
    // A dialog frame: the window has the size of its contents and cannot be resized.
    dialogLayout->setSizeConstraint(QLayout::SetFixedSize);
}

void CSettingsDlg::SetTabOrder()
{
    // The order of the dialog's template: OK before Cancel before Help, unlike the column on screen.
    const std::array<QWidget*, 7> chain = {
        m_btnEnableAutoUpdate, m_btnUpdateNow, m_editUpdateInterval, m_btnAskForConfirmation, m_btnOK,
        m_btnCancel,           m_btnHelp};
    for (std::size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void CSettingsDlg::ConnectHandlers()
{
    connect(m_btnEnableAutoUpdate, &QCheckBox::clicked, this, [this] { UpdateControlStates(); });
    connect(m_btnUpdateNow, &QPushButton::clicked, this, [this] { OnUpdateNow(); });
    connect(m_btnCheckOnStartup, &QRadioButton::clicked, this, [this] { OnCheckOnStartup(); });
    connect(m_btnAutoUpdateEvery, &QRadioButton::clicked, this, [this] { OnAutoUpdateEvery(); });
    connect(m_btnOK, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_btnHelp, &QPushButton::clicked, this, [this] { OnSettingsHelp(); });
}

int CSettingsDlg::DoModal()
{
    return exec() == QDialog::Accepted ? kIdOk : kIdCancel;
}

CSettingsDlg* CSettingsDlg::FindOpen()
{
    for (QWidget* pWindow : QApplication::topLevelWidgets()) {
        if (auto* pDialog = qobject_cast<CSettingsDlg*>(pWindow); pDialog && pDialog->isVisible())
            return pDialog;
    }
    return nullptr;
}

void CSettingsDlg::BringToFront()
{
    // Also out of a minimised state, where a window manager minimised it all the same.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void CSettingsDlg::setVisible(bool bVisible)
{
    if (bVisible && !isVisible())
        OnInitDialog();
    QDialog::setVisible(bVisible);
}

void CSettingsDlg::OnInitDialog()
{
    UpdateData(false);
    // This reads the values back at once, so an interval out of range is reported as the dialog
    // opens; it opens all the same.
    UpdateControlStates();
    m_btnEnableAutoUpdate->setFocus(Qt::OtherFocusReason);
    CenterOnScreen();
}

void CSettingsDlg::CenterOnScreen()
{
    adjustSize();
    move(screen()->availableGeometry().center() - rect().center());
}

bool CSettingsDlg::UpdateData(bool bSaveAndValidate)
{
    if (bSaveAndValidate)
        return ReadControls();
    FillControls();
    return true;
}

void CSettingsDlg::FillControls()
{
    m_editUpdateInterval->setText(QString::number(m_nUpdateInterval));
    FillCheck(m_btnAskForConfirmation, m_bAskForConfirmation);
    FillCheck(m_btnEnableAutoUpdate, m_bEnableAutoUpdate);
    SelectRadio(m_nUpdateChoice);
}

bool CSettingsDlg::ReadControls()
{
    std::int32_t nInterval = 0;
    if (!ParseDialogInteger(m_editUpdateInterval->text().toStdString(), &nInterval))
        return FailOnInterval(res::LoadString(res::AFX_IDP_PARSE_INT));
    m_nUpdateInterval = nInterval;
    if (m_nUpdateInterval < kMinUpdateInterval || m_nUpdateInterval > kMaxUpdateInterval)
        return FailOnInterval(RangeMessage(kMinUpdateInterval, kMaxUpdateInterval));
    m_bAskForConfirmation = m_btnAskForConfirmation->isChecked() ? 1 : 0;
    m_bEnableAutoUpdate = m_btnEnableAutoUpdate->isChecked() ? 1 : 0;
    m_nUpdateChoice = SelectedRadio();
    return true;
}

bool CSettingsDlg::FailOnInterval(const std::string& message)
{
    // As with a box the dialog owns, the dialog takes no input until the user has read it.
    const bool bWasEnabled = isEnabled();
    setEnabled(false);
    ShowMessageBox({.text = message,
                    .title = res::LoadString(res::AFX_IDS_APP_TITLE),
                    .buttons = SMessageBox::EButtons::Ok,
                    .icon = SMessageBox::EIcon::Exclamation});
    setEnabled(bWasEnabled);
    m_editUpdateInterval->setFocus(Qt::OtherFocusReason);
    m_editUpdateInterval->selectAll();
    return false;
}

void CSettingsDlg::SelectRadio(int nIndex)
{
    // An exclusive pair cannot be left without a selection, so the buttons give up exclusiveness
    // while they are set: a choice other than 0 or 1 selects neither.
    const std::array radios{m_btnCheckOnStartup, m_btnAutoUpdateEvery};
    for (QRadioButton* pRadio : radios)
        pRadio->setAutoExclusive(false);
    for (int i = 0; i < static_cast<int>(radios.size()); ++i)
        radios[i]->setChecked(i == nIndex);
    for (QRadioButton* pRadio : radios)
        pRadio->setAutoExclusive(true);
}

int CSettingsDlg::SelectedRadio() const
{
    if (m_btnCheckOnStartup->isChecked())
        return 0;
    return m_btnAutoUpdateEvery->isChecked() ? 1 : -1;
}

void CSettingsDlg::UpdateControlStates()
{
    // The states follow the values read last. While the interval does not read, a control stays
    // enabled where those values or the boxes as shown enable it: ticking "Enable Auto-Update"
    // then still opens the way to the interval box, so that the user can always correct it.
    const bool bRead = UpdateData(true);
    const bool bAutoUpdate = m_bEnableAutoUpdate != 0 || (!bRead && m_btnEnableAutoUpdate->isChecked());
    const bool bEveryDays = m_nUpdateChoice == 1 || (!bRead && m_btnAutoUpdateEvery->isChecked());
    m_btnCheckOnStartup->setEnabled(bAutoUpdate);
    m_btnAutoUpdateEvery->setEnabled(bAutoUpdate);
    m_btnAskForConfirmation->setEnabled(bAutoUpdate);
    m_editUpdateInterval->setEnabled(bAutoUpdate && bEveryDays);
}

void CSettingsDlg::OnOK()
{
    if (UpdateData(true))
        QDialog::accept();
}

void CSettingsDlg::OnUpdateNow()
{
    // The command takes the main window's ordinary route, so it is dropped while an update runs;
    // otherwise the update runs to its end before the click returns, with this dialog still open.
    if (m_router)
        m_router(res::ID_UPDATE_NOW);
}

void CSettingsDlg::OnSettingsHelp()
{
    CHelpDlg dialog(m_settings, this);
    dialog.DoModal();
}

void CSettingsDlg::OnCheckOnStartup()
{
    m_editUpdateInterval->setEnabled(false);
}

void CSettingsDlg::OnAutoUpdateEvery()
{
    m_editUpdateInterval->setEnabled(true);
}

bool RunSettingsDialog(CAgentSettings& settings, CommandRouter router)
{
    CSettingsDlg dialog(settings, std::move(router));
    dialog.m_nUpdateChoice = settings.m_nUpdateChoice;
    dialog.m_nUpdateInterval = settings.m_nUpdateInterval;
    dialog.m_bEnableAutoUpdate = settings.m_bEnableAutoUpdate;
    dialog.m_bAskForConfirmation = settings.m_bAskForConfirmation;
    if (dialog.DoModal() != kIdOk)
        return false;
    WriteShared(settings.m_nUpdateChoice, dialog.m_nUpdateChoice);
    WriteShared(settings.m_nUpdateInterval, dialog.m_nUpdateInterval);
    WriteShared(settings.m_bEnableAutoUpdate, dialog.m_bEnableAutoUpdate);
    WriteShared(settings.m_bAskForConfirmation, dialog.m_bAskForConfirmation);
    settings.SaveSettings();
    return true;
}

} // namespace ovt::ui
