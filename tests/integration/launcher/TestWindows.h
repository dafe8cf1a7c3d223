#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

namespace ovt::test {

/**
 * A client of the test's X display (DISPLAY) that makes real top-level windows and looks at them
 * the way a user would see them: which one is on top, which one is active, which ones show. With a
 * window manager the stacking and the active window are the manager's; without one they are the
 * server's (the root's children, the input focus).
 */
class CTestWindows
{
public:
    CTestWindows();
    ~CTestWindows();
    CTestWindows(const CTestWindows&) = delete;
    CTestWindows& operator=(const CTestWindows&) = delete;

    bool IsConnected() const { return m_root != XCB_NONE; }
    bool HasWindowManager();

    enum class ETitle
    {
        Both,         ///< _NET_WM_NAME and WM_NAME, as toolkits set them
        WmNameOnly,   ///< WM_NAME alone, as older programs set it
        NetWmNameOnly ///< _NET_WM_NAME alone
    };

    /** Makes a top-level window with the title and, when bMapped, shows it and waits until it is
     *  shown (and, with a window manager, managed and on top). */
    xcb_window_t Create(const std::string& title, bool bMapped = true, ETitle titleKind = ETitle::Both);
    /** Sets the window's WM_NAME alone (for a window whose two titles differ). */
    void SetWmName(xcb_window_t window, const std::string& title);
    /** Minimises the window (window manager only) and waits until it no longer shows. */
    bool Minimise(xcb_window_t window);
    /** Brings the window on top as the user would, and waits until it is there. */
    bool PutOnTop(xcb_window_t window);
    /** Asks the window to close, as the close button of its frame does. */
    void Close(xcb_window_t window);

    /** The top-level windows, topmost last. */
    std::vector<xcb_window_t> Stacking();
    std::optional<xcb_window_t> Topmost();
    /** The active window: the window manager's, or the one holding the input focus. */
    std::optional<xcb_window_t> Active();
    bool IsViewable(xcb_window_t window);
    /** The first top-level window with exactly this title, topmost first. */
    std::optional<xcb_window_t> FindByTitle(const std::string& title);
    /** Waits until the window is on top and active. */
    bool WaitUntilInFront(xcb_window_t window);

private:
    std::string Title(xcb_window_t window);
    void Sync();

    xcb_connection_t* m_pConnection = nullptr;
    int m_nScreen = 0;
    xcb_ewmh_connection_t m_ewmh{};
    bool m_bEwmh = false;
    xcb_window_t m_root = XCB_NONE;
    xcb_atom_t m_wmProtocols = XCB_NONE;
    xcb_atom_t m_wmDeleteWindow = XCB_NONE;
    xcb_atom_t m_wmChangeState = XCB_NONE;
};

} // namespace ovt::test
