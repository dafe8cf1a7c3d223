// A stand-in for the browser: a program with one real top-level window, so that the launcher's
// window search, the window manager and a person driving the desktop find what a browser shows.
// Plain xcb without project libraries, so that it behaves like a foreign program.
//
//   OVT_BROWSER_LOG  a line "argc N" (N = its argument count), then a line "arg I VALUE" for each
//                    argument after the program's name (I from 1), are appended to this file when
//                    the program starts, before it opens its window; no lines without it
//
// The window is titled "Orvanta - Sample Page" (_NET_WM_NAME and WM_NAME). The program stays until
// its window is closed (WM_DELETE_WINDOW), the display connection ends, or it gets SIGTERM. Without
// a display it keeps running without a window until SIGTERM.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

#include <xcb/xcb.h>

namespace {

constexpr char kTitle[] = "Orvanta - Sample Page";

bool AppendStartLines(int argc, char** argv)
{
    const char* logPath = std::getenv("OVT_BROWSER_LOG");
    if (!logPath)
        return true;
    std::ofstream log(logPath, std::ios::app);
    log << "argc " << argc << "\n";
    for (int i = 1; i < argc; ++i)
        log << "arg " << i << " " << argv[i] << "\n";
    return static_cast<bool>(log.flush());
}

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, std::strlen(name), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

void SetStringProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                       const std::string& value)
{
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, 8, value.size(), value.data());
}

/** Creates, names and maps the window; returns the atom that marks a close request. */
xcb_atom_t OpenWindow(xcb_connection_t* connection, xcb_screen_t* screen)
{
    const xcb_window_t window = xcb_generate_id(connection);
    const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 40, 40, 480, 320, 1,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);

    SetStringProperty(connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, kTitle);
    SetStringProperty(connection, window, InternAtom(connection, "_NET_WM_NAME"), InternAtom(connection, "UTF8_STRING"),
                      kTitle);
    // Instance and class name, each ending in a NUL.
    SetStringProperty(connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                      std::string("ovt_sample_browser\0OvtSampleBrowser\0", 36));
    const uint32_t pid = static_cast<uint32_t>(getpid());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, InternAtom(connection, "_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);

    const xcb_atom_t deleteWindow = InternAtom(connection, "WM_DELETE_WINDOW");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, InternAtom(connection, "WM_PROTOCOLS"),
                        XCB_ATOM_ATOM, 32, 1, &deleteWindow);

    xcb_map_window(connection, window);
    xcb_flush(connection);
    return deleteWindow;
}

bool IsCloseRequest(const xcb_generic_event_t* event, xcb_atom_t deleteWindow)
{
    if ((event->response_type & ~0x80) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
    return message->format == 32 && message->data.data32[0] == deleteWindow;
}

void RunUntilClosed(xcb_connection_t* connection, xcb_atom_t deleteWindow)
{
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
        const bool closed = IsCloseRequest(event, deleteWindow);
        std::free(event);
        if (closed)
            return;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!AppendStartLines(argc, argv))
        std::fprintf(stderr, "ovt_sample_browser: cannot write the start line\n");

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        std::fprintf(stderr, "ovt_sample_browser: no display, running without a window\n");
        // SIGTERM keeps its default action and ends the program here.
        for (;;)
            pause();
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    RunUntilClosed(connection, OpenWindow(connection, screen));
    xcb_disconnect(connection);
    return 0;
}
