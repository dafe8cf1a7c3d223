/*
 * Drives real windows on an X display through XCB, so tests can create, restack, minimise, close
 * and look up windows. Most operations work with or without an EWMH window manager:
 * HasWindowManager picks between asking the manager and talking to the X server directly. A change
 * is sent as a request, pushed through with Sync, and, where a manager may act later, polled for
 * with WaitUntil. Stacking supplies the order that Topmost and FindByTitle rely on.
 */
#include "tests/integration/launcher/TestWindows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "tests/support/Wait.h"

namespace ovt::test {

namespace {

constexpr std::uint32_t kIconicState = 3;

// XCB hands replies over as malloc'd memory that the caller must release with free, not delete. A
// null reply is fine, as the deleter is then not called.
template <typename T> std::unique_ptr<T, decltype(&std::free)> TakeReply(T* reply)
{
    return {reply, &std::free};
}

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name)
{
    // The 0 turns off only_if_exists, so the server creates a missing atom. The length excludes
    // the terminating zero.
    const auto reply = TakeReply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : XCB_NONE;
}

} // namespace

CTestWindows::CTestWindows()
{
    m_pConnection = xcb_connect(nullptr, &m_nScreen);
    if (xcb_connection_has_error(m_pConnection))
        return;
    // Besides the atoms, this fills the screens array that the root lookup below indexes.
    m_bEwmh = xcb_ewmh_init_atoms_replies(&m_ewmh, xcb_ewmh_init_atoms(m_pConnection, &m_ewmh), nullptr) != 0;
    if (!m_bEwmh)
        return;
    m_root = m_ewmh.screens[m_nScreen]->root;
    m_wmProtocols = InternAtom(m_pConnection, "WM_PROTOCOLS");
    m_wmDeleteWindow = InternAtom(m_pConnection, "WM_DELETE_WINDOW");
    m_wmChangeState = InternAtom(m_pConnection, "WM_CHANGE_STATE");
}

CTestWindows::~CTestWindows()
{
    if (m_bEwmh)
        xcb_ewmh_connection_wipe(&m_ewmh);
    // xcb_connect returns a connection object even on failure, and that too must be released here.
    xcb_disconnect(m_pConnection);
}

bool CTestWindows::HasWindowManager()
{
    if (!IsConnected())
        return false;
    xcb_window_t check = XCB_NONE;
    xcb_window_t self = XCB_NONE;
    // The root's property can outlive the manager that set it. So the window it names must carry
    // the same property pointing to itself: if the root says 0x400001, window 0x400001 must also
    // say 0x400001.
    return xcb_ewmh_get_supporting_wm_check_reply(&m_ewmh, xcb_ewmh_get_supporting_wm_check(&m_ewmh, m_root), &check,
                                                  nullptr) &&
           xcb_ewmh_get_supporting_wm_check_reply(&m_ewmh, xcb_ewmh_get_supporting_wm_check(&m_ewmh, check), &self,
                                                  nullptr) &&
           self == check;
}

xcb_window_t CTestWindows::Create(const std::string& title, bool bMapped, ETitle titleKind)
{
    if (!IsConnected()) {
        ADD_FAILURE() << "no connection to the X display";
        return XCB_NONE;
    }
    const xcb_screen_t* screen = m_ewmh.screens[m_nScreen];
    const xcb_window_t window = xcb_generate_id(m_pConnection);
    const std::uint32_t background = screen->white_pixel;
    // The copied depth is the root's, which is the depth that root_visual belongs to; a mismatch
    // would make the server reject the window.
    xcb_create_window(m_pConnection, XCB_COPY_FROM_PARENT, window, m_root, 10, 10, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &background);
    if (titleKind != ETitle::WmNameOnly)
        xcb_ewmh_set_wm_name(&m_ewmh, window, static_cast<std::uint32_t>(title.size()), title.data());
    if (titleKind != ETitle::NetWmNameOnly)
        SetWmName(window, title);
    if (bMapped) {
        xcb_map_window(m_pConnection, window);
        // Without a manager, mapping does not move the input focus, so only viewability is awaited
        // then.
        const bool bManaged = HasWindowManager();
        // A window manager stacks and focuses a new window a moment after it is mapped.
        WaitUntil([&] { return IsViewable(window) && (!bManaged || (Topmost() == window && Active() == window)); });
    }
    Sync();
    return window;
}

void CTestWindows::SetWmName(xcb_window_t window, const std::string& title)
{
    xcb_change_property(m_pConnection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    Sync();
}

// The message goes to the root because it is a request to the window manager, which listens there;
// the server itself does not unmap anything in response. Returns false if the window stays
// viewable until the wait ends.
bool CTestWindows::Minimise(xcb_window_t window)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = m_wmChangeState;
    message.data.data32[0] = kIconicState;
    xcb_send_event(m_pConnection, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    Sync();
    return WaitUntil([&] { return !IsViewable(window); });
}

bool CTestWindows::PutOnTop(xcb_window_t window)
{
    // A manager may intercept direct restacking, so it is asked to activate the window instead.
    // Only the stacking is checked afterwards, not the focus.
    if (HasWindowManager()) {
        xcb_ewmh_request_change_active_window(&m_ewmh, m_nScreen, window, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                              XCB_CURRENT_TIME, XCB_NONE);
    } else {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(m_pConnection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    }
    Sync();
    return WaitUntil([&] { return Topmost() == window; });
}

// Asks the client that owns the window to close it; the server destroys nothing by itself. Returns
// without waiting for the window to disappear.
void CTestWindows::Close(xcb_window_t window)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = m_wmProtocols;
    message.data.data32[0] = m_wmDeleteWindow;
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(m_pConnection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    Sync();
}

// Lists windows from bottom to top in both branches, and is empty on failure. The manager's list
// is preferred because the root's children may be frames around the clients rather than the
// clients themselves.
std::vector<xcb_window_t> CTestWindows::Stacking()
{
    if (!IsConnected())
        return {};
    if (HasWindowManager()) {
        xcb_ewmh_get_windows_reply_t clients;
        if (!xcb_ewmh_get_client_list_stacking_reply(&m_ewmh, xcb_ewmh_get_client_list_stacking(&m_ewmh, m_nScreen),
                                                     &clients, nullptr))
            return {};
        // The array belongs to the reply, so it is copied before the wipe frees it.
        std::vector<xcb_window_t> windows(clients.windows, clients.windows + clients.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&clients);
        return windows;
    }
    const auto tree = TakeReply(xcb_query_tree_reply(m_pConnection, xcb_query_tree(m_pConnection, m_root), nullptr));
    if (!tree)
        return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return {children, children + xcb_query_tree_children_length(tree.get())};
}

std::optional<xcb_window_t> CTestWindows::Topmost()
{
    // An empty result compares unequal to any window, so callers polling for a match simply keep
    // waiting.
    const std::vector<xcb_window_t> windows = Stacking();
    return windows.empty() ? std::nullopt : std::optional(windows.back());
}

std::optional<xcb_window_t> CTestWindows::Active()
{
    if (HasWindowManager()) {
        xcb_window_t active = XCB_NONE;
        if (!xcb_ewmh_get_active_window_reply(&m_ewmh, xcb_ewmh_get_active_window(&m_ewmh, m_nScreen), &active,
                                              nullptr))
            return std::nullopt;
        return active;
    }
    const auto focus = TakeReply(xcb_get_input_focus_reply(m_pConnection, xcb_get_input_focus(m_pConnection), nullptr));
    return focus ? std::optional(focus->focus) : std::nullopt;
}

bool CTestWindows::IsViewable(xcb_window_t window)
{
    const auto attributes = TakeReply(
        xcb_get_window_attributes_reply(m_pConnection, xcb_get_window_attributes(m_pConnection, window), nullptr));
    // A failed query, such as for a destroyed window, counts as not viewable.
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::optional<xcb_window_t> CTestWindows::FindByTitle(const std::string& title)
{
    std::vector<xcb_window_t> windows = Stacking();
    // Searching from the top makes the uppermost window win among equal titles. With stacking {5,
    // 9, 7}, where 5 and 9 share the title, the search runs 7, 9, 5 and returns 9.
    std::reverse(windows.begin(), windows.end());
    const auto found = std::find_if(windows.begin(), windows.end(), [&](xcb_window_t w) { return Title(w) == title; });
    return found == windows.end() ? std::nullopt : std::optional(*found);
}

bool CTestWindows::WaitUntilInFront(xcb_window_t window)
{
    return WaitUntil([&] { return Topmost() == window && Active() == window; }, std::chrono::seconds(10));
}

std::string CTestWindows::Title(xcb_window_t window)
{
    // WM_NAME is read only when _NET_WM_NAME is absent or empty, so windows made with either
    // ETitle variant can be found.
    for (const xcb_atom_t property : {m_ewmh._NET_WM_NAME, static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME)}) {
        const auto reply = TakeReply(xcb_get_property_reply(
            m_pConnection, xcb_get_property(m_pConnection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr));
        if (reply && xcb_get_property_value_length(reply.get()) > 0)
            return {static_cast<const char*>(xcb_get_property_value(reply.get())),
                    static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
    }
    return {};
}

void CTestWindows::Sync()
{
    // The server handles a connection's requests in order, so this reply proves that it has
    // processed the earlier ones. It says nothing about whether a window manager has reacted yet.
    std::free(xcb_get_input_focus_reply(m_pConnection, xcb_get_input_focus(m_pConnection), nullptr));
}

} // namespace ovt::test
