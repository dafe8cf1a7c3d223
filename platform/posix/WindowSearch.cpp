#include "platform/WindowSearch.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include "platform/XcbReply.h"

namespace ovt::platform {

namespace {

char ToLowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool BeginsWithIgnoringCase(std::string_view title, std::string_view prefix)
{
    return title.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), title.begin(), [](char a, char b) {
               return ToLowerAscii(a) == ToLowerAscii(b);
           });
}

/** A connection to the X display with the EWMH atoms; not open when DISPLAY is unset or the
 *  server cannot be reached. */
class CXConnection
{
public:
    CXConnection()
    {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            return;
        m_pConnection = xcb_connect(nullptr, &m_nScreen);
        if (xcb_connection_has_error(m_pConnection)) {
            xcb_disconnect(m_pConnection);
            m_pConnection = nullptr;
            return;
        }
        m_bEwmh = xcb_ewmh_init_atoms_replies(&m_ewmh, xcb_ewmh_init_atoms(m_pConnection, &m_ewmh), nullptr) != 0;
        if (m_bEwmh && m_nScreen >= 0 && m_nScreen < m_ewmh.nb_screens)
            m_root = m_ewmh.screens[m_nScreen]->root;
    }
    ~CXConnection()
    {
        if (m_bEwmh)
            xcb_ewmh_connection_wipe(&m_ewmh);
        if (m_pConnection)
            xcb_disconnect(m_pConnection);
    }
    CXConnection(const CXConnection&) = delete;
    CXConnection& operator=(const CXConnection&) = delete;

    bool IsOpen() const { return m_root != XCB_NONE; }

    /** True when a window manager runs: the root names a check window that names itself. */
    bool HasWindowManager()
    {
        const std::optional<xcb_window_t> check = SupportingWmCheck(m_root);
        return check && SupportingWmCheck(*check) == check;
    }

    /** The top-level windows, topmost first (see FindAndActivateWindow for which ones). */
    std::vector<xcb_window_t> TopLevelWindows(bool bWindowManager)
    {
        std::optional<std::vector<xcb_window_t>> windows;
        if (bWindowManager)
            windows = ClientsBottomToTop();
        if (!windows)
            windows = RootChildrenBottomToTop();
        std::reverse(windows->begin(), windows->end());
        return *windows;
    }

    /** The first window whose title begins with prefix, in the given order. Every title is asked
     *  for before the first answer is read, so the search costs one round trip. */
    std::optional<xcb_window_t> FirstWithTitlePrefix(const std::vector<xcb_window_t>& windows, std::string_view prefix)
    {
        // Only the first bytes of a title matter; a longer title is cut by the server.
        // (At least one word, so that an empty prefix still tells a titled window from one without.)
        const auto words = static_cast<std::uint32_t>(std::max<std::size_t>(1, (prefix.size() + 3) / 4));
        std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> cookies;
        cookies.reserve(windows.size());
        for (const xcb_window_t window : windows)
            cookies.emplace_back(
                xcb_get_property(m_pConnection, 0, window, m_ewmh._NET_WM_NAME, m_ewmh.UTF8_STRING, 0, words),
                xcb_get_property(m_pConnection, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, words));

        std::optional<xcb_window_t> found;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            const std::string title = Title(cookies[i].first, cookies[i].second);
            if (!found && !title.empty() && BeginsWithIgnoringCase(title, prefix))
                found = windows[i];
        }
        return found;
    }

    void BringToFront(xcb_window_t window, bool bWindowManager)
    {
        if (bWindowManager) {
            xcb_ewmh_request_change_active_window(&m_ewmh, m_nScreen, window, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                                  XCB_CURRENT_TIME, XCB_NONE);
        } else {
            const std::uint32_t above = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(m_pConnection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
            // Only a viewable window can take the focus; a hidden one stays hidden.
            if (IsViewable(window))
                xcb_set_input_focus(m_pConnection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        }
        // A round trip: the server has handled the requests before the connection goes.
        std::free(xcb_get_input_focus_reply(m_pConnection, xcb_get_input_focus(m_pConnection), nullptr));
    }

private:
    std::optional<xcb_window_t> SupportingWmCheck(xcb_window_t window)
    {
        xcb_window_t check = XCB_NONE;
        if (!xcb_ewmh_get_supporting_wm_check_reply(&m_ewmh, xcb_ewmh_get_supporting_wm_check(&m_ewmh, window), &check,
                                                    nullptr))
            return std::nullopt;
        return check;
    }

    /** The window manager's clients; none when it keeps no stacking list. */
    std::optional<std::vector<xcb_window_t>> ClientsBottomToTop()
    {
        xcb_ewmh_get_windows_reply_t clients;
        if (!xcb_ewmh_get_client_list_stacking_reply(&m_ewmh, xcb_ewmh_get_client_list_stacking(&m_ewmh, m_nScreen),
                                                     &clients, nullptr))
            return std::nullopt;
        std::vector<xcb_window_t> windows(clients.windows, clients.windows + clients.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&clients);
        return windows;
    }

    std::vector<xcb_window_t> RootChildrenBottomToTop()
    {
        const auto tree =
            TakeReply(xcb_query_tree_reply(m_pConnection, xcb_query_tree(m_pConnection, m_root), nullptr));
        if (!tree)
            return {};
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
    }

    std::string Title(xcb_get_property_cookie_t netWmName, xcb_get_property_cookie_t wmName)
    {
        // Both replies are taken: each one left unread would stay in the connection's queue.
        std::string utf8 = PropertyText(netWmName);
        std::string plain = PropertyText(wmName);
        return utf8.empty() ? plain : utf8;
    }

    std::string PropertyText(xcb_get_property_cookie_t cookie)
    {
        const auto reply = TakeReply(xcb_get_property_reply(m_pConnection, cookie, nullptr));
        if (!reply || reply->format != 8)
            return {};
        const auto* text = static_cast<const char*>(xcb_get_property_value(reply.get()));
        return std::string(text, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    }

    bool IsViewable(xcb_window_t window)
    {
        const auto attributes = TakeReply(
            xcb_get_window_attributes_reply(m_pConnection, xcb_get_window_attributes(m_pConnection, window), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    xcb_connection_t* m_pConnection = nullptr;
    int m_nScreen = 0;
    bool m_bEwmh = false;
    xcb_ewmh_connection_t m_ewmh{};
    xcb_window_t m_root = XCB_NONE;
};

} // namespace

bool FindAndActivateWindow(const std::string& titlePrefix)
{
    CXConnection connection;
    if (!connection.IsOpen())
        return false;
    const bool bWindowManager = connection.HasWindowManager();
    const std::optional<xcb_window_t> window =
        connection.FirstWithTitlePrefix(connection.TopLevelWindows(bWindowManager), titlePrefix);
    if (!window)
        return false;
    connection.BringToFront(*window, bWindowManager);
    return true;
}

} // namespace ovt::platform
