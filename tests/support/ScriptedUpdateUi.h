#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/update/ProgressWindow.h"

namespace ovt::test {

/** What one progress window was told, in order. */
struct SWindowLog
{
    bool bControlsAtStart = false;
    std::vector<std::string> statuses;
    std::vector<int> percents;
    bool bCancelShown = false;
    bool bBarShown = false;
    bool bOnTop = false;
    bool bClosed = false;
    bool bInstalledWhenClosed = false; ///< the installer had run when the window went
};

/**
 * The update run's user interface as a test plays it, without a toolkit: its progress windows
 * note what they are told (SWindowLog), and Cancel is pressed when the test's rule says so.
 */
class CScriptedUpdateUi : public IUpdateUi
{
public:
    /** markFile: the file an installer of the test leaves when it runs. */
    explicit CScriptedUpdateUi(std::string markFile) : m_strMarkFile(std::move(markFile)) {}

    std::unique_ptr<IProgressWindow> OpenProgressWindow(bool bShowControls) override;
    void PumpMessages() override { ++m_nPumps; }

    /** Asked at every look at the Cancel button; true: the user pressed it. The test may act on
     *  the moment too (stop the server, say) and answer false. */
    std::function<bool(const SWindowLog&)> m_cancelWhen;
    std::vector<std::shared_ptr<SWindowLog>> m_windows;
    int m_nPumps = 0;
    const std::string m_strMarkFile;
};

/** A rule for m_cancelWhen: once the window shows that bytes have arrived. */
bool ShowsProgress(const SWindowLog& window);

} // namespace ovt::test
