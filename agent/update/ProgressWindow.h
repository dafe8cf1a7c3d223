#pragma once

#include <memory>
#include <string>

namespace ovt {

/**
 * The small window an update run shows while it works (caption, status line, percentage, progress
 * bar and Cancel), as the run sees it. It is on the screen from its making until it is destroyed.
 * The run only tells it what to show and asks whether the user wants to stop; Cancel never closes
 * the window by itself.
 */
class IProgressWindow
{
public:
    virtual ~IProgressWindow() = default;

    /** Shows a text of the update run in the status line: its English source text in the context
     *  "UpdateSession", shown translated where the front-end translates. */
    virtual void ShowStatus(const std::string& text) = 0;
    /** Makes Cancel visible and usable. */
    virtual void ShowCancelButton() = 0;
    /** Makes the bar and the percentage visible and usable. */
    virtual void ShowProgressBar() = 0;
    /** Lets waiting events through, then moves the bar to the percentage and writes it. */
    virtual void ShowPercent(int nPercent) = 0;
    /** Lets waiting events through, then tells whether the user has asked to cancel (for good,
     *  once so). */
    virtual bool IsCancelAsked() = 0;
    /** Brings the window in front of the agent's other windows and gives it the keyboard;
     *  bStayOnTop keeps it above other programs' windows from now on. */
    virtual void BringToFront(bool bStayOnTop) = 0;
};

/** What an update run needs of the user interface of the thread it runs on. */
class IUpdateUi
{
public:
    virtual ~IUpdateUi() = default;

    /** Shows a new progress window; bShowControls: Cancel, bar and percentage are visible from the
     *  start. Null when the window cannot be made. */
    virtual std::unique_ptr<IProgressWindow> OpenProgressWindow(bool bShowControls) = 0;
    /** Handles every event waiting for the thread and returns; never waits. */
    virtual void PumpMessages() = 0;
};

} // namespace ovt
