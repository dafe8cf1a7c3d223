#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class QSocketNotifier;
struct xcb_connection_t;

namespace ovt::ui {

/**
 * Watches the X display named by DISPLAY for an XEmbed notification area (a system tray): one is
 * there while a client owns the selection _NET_SYSTEM_TRAY_S<screen>, and a tray that takes the
 * selection announces itself with a MANAGER message to the root window. The watch has a connection
 * of its own, read from the calling thread's event loop; without a reachable display it watches
 * nothing and no tray is ever present.
 */
class CXEmbedTrayWatch
{
public:
    /** onTrayAppeared runs on the event loop each time a tray takes the selection. */
    explicit CXEmbedTrayWatch(std::function<void()> onTrayAppeared);
    ~CXEmbedTrayWatch();
    CXEmbedTrayWatch(const CXEmbedTrayWatch&) = delete;
    CXEmbedTrayWatch& operator=(const CXEmbedTrayWatch&) = delete;

    /** True when a tray owns the selection now (asks the X server). */
    bool IsTrayPresent() const;

private:
    void ReadEvents();
    void Close();

    xcb_connection_t* m_pConnection = nullptr;
    std::uint32_t m_selection = 0; ///< atom _NET_SYSTEM_TRAY_S<screen>
    std::uint32_t m_manager = 0;   ///< atom MANAGER
    std::unique_ptr<QSocketNotifier> m_pNotifier;
    std::function<void()> m_onTrayAppeared;
};

} // namespace ovt::ui
