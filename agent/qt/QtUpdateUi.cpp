/*
 * Gives an update run its progress windows, owned by the caller, and a way to let Qt handle
 * waiting events.
 */
#include "agent/qt/QtUpdateUi.h"

#include <QCoreApplication>

#include "agent/qt/ProgressDlg.h"

namespace ovt {

std::unique_ptr<IProgressWindow> CQtUpdateUi::OpenProgressWindow(bool bShowControls)
{
    auto progress = std::make_unique<CProgressDlg>(0);
    progress->m_bShowCancel = bShowControls;
    progress->m_bShowProgress = bShowControls;
    // A window that cannot be created is destroyed here and the caller gets null.
    if (!progress->Create(nullptr))
        return nullptr;
    return progress;
}

void CQtUpdateUi::PumpMessages()
{
    QCoreApplication::processEvents();
}

} // namespace ovt
