/*
 * Opens its own XCB connection, resolves two atoms, and lets a socket notifier call ReadEvents,
 * which drains the queued events and runs the callback at most once per drain. A null
 * m_pConnection marks a watch that is not running: failed setup and a lost display both end there
 * through Close. IsTrayPresent does not depend on events; it makes a blocking round trip to the
 * server.
 */
#include "agent/qt/XEmbedTrayWatch.h"

#include <cstdlib>
#include <string>

#include <QSocketNotifier>

#include <xcb/xcb.h>

#include "platform/XcbReply.h"

namespace ovt::ui {

namespace {

xcb_atom_t InternAtom(xcb_connection_t* connection, const std::string& name)
{
    const auto reply = platform::TakeReply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_screen_t* ScreenOf(xcb_connection_t* connection, int nScreen)
{
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // rem counts the screens left, so a number past the last screen ends in nullptr.
    for (int i = 0; screens.rem > 0; ++i, xcb_screen_next(&screens)) {
        if (i == nScreen)
            return screens.data;
    }
    return nullptr;
}

} // namespace

CXEmbedTrayWatch::CXEmbedTrayWatch(std::function<void()> onTrayAppeared) : m_onTrayAppeared(std::move(onTrayAppeared))
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return;
    int nScreen = 0;
    // xcb_connect returns an object even on failure, so errors are asked for separately and Close
    // must still disconnect it. DISPLAY ":0.1" sets nScreen to 1, giving _NET_SYSTEM_TRAY_S1.
    m_pConnection = xcb_connect(nullptr, &nScreen);
    xcb_screen_t* screen = xcb_connection_has_error(m_pConnection) ? nullptr : ScreenOf(m_pConnection, nScreen);
    if (screen) {
        m_selection = InternAtom(m_pConnection, "_NET_SYSTEM_TRAY_S" + std::to_string(nScreen));
        m_manager = InternAtom(m_pConnection, "MANAGER");
    }
    // Both atoms start as 0, which is XCB_ATOM_NONE, so this also catches a failed connection or
    // missing screen; past it, screen is not null.
    if (m_selection == XCB_ATOM_NONE || m_manager == XCB_ATOM_NONE) {
        Close();
        return;
    }
    // The MANAGER message goes to the root window for clients that watch its structure; the mask
    // is this connection's own, so it changes nothing for any other client.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_pConnection, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_pConnection);
    m_pNotifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_pConnection), QSocketNotifier::Read);
    QObject::connect(m_pNotifier.get(), &QSocketNotifier::activated, m_pNotifier.get(), [this] { ReadEvents(); });
}

CXEmbedTrayWatch::~CXEmbedTrayWatch()
{
    Close();
}

void CXEmbedTrayWatch::Close()
{
    // The notifier goes first because it watches the descriptor that xcb_disconnect closes.
    m_pNotifier.reset();
    if (m_pConnection)
        xcb_disconnect(m_pConnection);
    m_pConnection = nullptr;
}

bool CXEmbedTrayWatch::IsTrayPresent() const
{
    if (!m_pConnection)
        return false;
    const auto reply = platform::TakeReply(
        xcb_get_selection_owner_reply(m_pConnection, xcb_get_selection_owner(m_pConnection, m_selection), nullptr));
    return reply && reply->owner != XCB_WINDOW_NONE;
}

void CXEmbedTrayWatch::ReadEvents()
{
    bool bAppeared = false;
    while (const auto event = platform::TakeReply(xcb_poll_for_event(m_pConnection))) {
        // The top bit marks events sent by another client, as MANAGER messages are: 161 & 0x7f
        // gives 33, XCB_CLIENT_MESSAGE.
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            continue;
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
        // data32[1] names the selection taken, so managers of other selections are ignored.
        bAppeared |= message->type == m_manager && message->format == 32 && message->data.data32[1] == m_selection;
    }
    // A display that has gone sends nothing more.
    if (xcb_connection_has_error(m_pConnection))
        Close();
    if (bAppeared && m_onTrayAppeared)
        m_onTrayAppeared();
}

} // namespace ovt::ui
