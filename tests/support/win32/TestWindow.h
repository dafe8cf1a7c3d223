#pragma once

#include <chrono>
#include <functional>

#include "platform/win32/WinApi.h"

namespace ovt::test {

/**
 * A top-level window of a test's own, destroyed when the object ends. Under Wine it is an X window,
 * which the window manager takes in some time after it was shown; on a loaded machine, seconds.
 */
class CTestWindow
{
public:
    /** Creates the window with the title and shows it as show says (SW_HIDE leaves it hidden). */
    explicit CTestWindow(const char* title, int show = SW_SHOWNORMAL);
    ~CTestWindow();
    CTestWindow(const CTestWindow&) = delete;
    CTestWindow& operator=(const CTestWindow&) = delete;

    HWND Get() const { return m_window; }
    /** Puts the window above the other top-level windows without activating it. */
    void ToTop() const;
    /**
     * Whether the window manager has mapped the window and offered it the focus. Wine makes the
     * window the manager offers the focus to the foreground window whenever the offer arrives, so a
     * test that arranges the foreground waits for the offers to its shown windows first: a late one
     * would undo what happened in between.
     */
    bool IsManaged() const;

    /** Handles what waits for the windows of this thread. */
    static void Pump();
    /** Handles the windows' messages until the condition holds; false when it did not in time. */
    static bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

private:
    HWND m_window;
};

} // namespace ovt::test
