#pragma once

#include "agent/update/ProgressWindow.h"

namespace ovt {

/** The update run's user interface on Qt: CProgressDlg windows, and Qt's event queue. */
class CQtUpdateUi : public IUpdateUi
{
public:
    std::unique_ptr<IProgressWindow> OpenProgressWindow(bool bShowControls) override;
    void PumpMessages() override;
};

} // namespace ovt
