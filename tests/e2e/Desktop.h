#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/Xvfb.h"

namespace ovt::test {

struct SPoint
{
    int x = 0;
    int y = 0;
};

struct SRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    SPoint Centre() const { return {x + width / 2, y + height / 2}; }
    bool Contains(SPoint point) const
    {
        return point.x >= x && point.x < x + width && point.y >= y && point.y < y + height;
    }
};

/**
 * The desktop a person sits at: an X server of the test's own with openbox as the window manager
 * and trayer as the notification area at the top right. It is looked at and driven from outside,
 * as a person would: windows are found by their titles, the pointer is moved and clicked and keys
 * are pressed with xdotool, and what shows is read off the screen. Every program started while it
 * runs shows its windows there (DISPLAY names it).
 */
class CDesktop
{
public:
    CDesktop() = default;
    ~CDesktop();
    CDesktop(const CDesktop&) = delete;
    CDesktop& operator=(const CDesktop&) = delete;

    /** Starts the server, the window manager and the tray, and returns once all three are ready.
     *  @return false (and why) when one of them did not start; nothing is left running then. */
    bool Start(std::string* pError = nullptr);
    /** Ends the tray, the window manager and the server. */
    void Stop();

    /** A shown top-level window with exactly this title (its id as xdotool writes it). */
    std::optional<std::string> FindWindow(const std::string& title) const;
    /** Every shown top-level window with exactly this title. */
    std::vector<std::string> FindWindows(const std::string& title) const;
    /** The values of a property of the window, as xprop writes them ("0x3", "_NET_WM_ACTION_MOVE");
     *  empty when the window has no such property. */
    std::vector<std::string> PropertyValues(const std::string& window, const std::string& property) const;
    /** Waits until a window with this title shows. */
    std::optional<std::string> WaitForWindow(const std::string& title) const;
    /** The title of the window the window manager holds active; empty when there is none. */
    std::string ActiveWindowTitle() const;
    /** Brings the window to the front and gives it the keyboard, as a click on its frame would. */
    bool Activate(const std::string& window) const;
    /** Activates the window, then presses the key (an xdotool key name: "Return", "Escape"). */
    bool PressKey(const std::string& window, const std::string& key) const;
    /** Presses the key wherever the keyboard is (an open menu holds it). */
    bool PressKey(const std::string& key) const;
    /** Moves the pointer to the point and clicks the button there (1 left, 3 right). */
    bool Click(SPoint at, int button) const;

    /** Where the icon of the process shows in the tray; empty while the tray shows none. */
    std::optional<SRect> TrayIconOf(pid_t pid) const;
    /** Right-clicks the process's tray icon and waits until its menu shows, painted with nItems
     *  readable items (a grayed item does not count); where the menu is. */
    std::optional<SRect> OpenTrayMenu(pid_t pid, size_t nItems) const;
    /** Clicks the item of the open menu at nIndex (counted from the top, separators aside). */
    bool ChooseMenuItem(const SRect& menu, size_t nIndex) const;
    /** Whether a menu (or any window but its tray icon) of the process shows. */
    bool ShowsMoreThanItsIcon(pid_t pid) const;

    /** Saves the whole screen as <name>.png into $OVT_SCREENSHOT_DIR, when that is set. */
    void SaveScreenshot(const std::string& name) const;

private:
    bool StartTray(std::string* pError);
    std::optional<SRect> TrayPanel() const;
    std::vector<std::string> ShownWindowsOf(pid_t pid) const;
    std::optional<SRect> Geometry(const std::string& window) const;
    std::vector<int> MenuItemRows(const SRect& menu) const;

    CXvfb m_xvfb;
    CChildProcess m_tray;
};

/** Runs xdotool with the arguments; its output, or nothing when it failed (xdotool also fails
 *  when a search finds nothing). */
std::optional<std::string> Xdotool(const std::vector<std::string>& arguments);

} // namespace ovt::test
