/*
 * Shows a text with one OK button in a window drawn directly through XCB, and blocks until the
 * user closes it. The text is first turned into Latin-1 lines; Open then connects and measures the
 * font, and Run sizes, creates and maps the window and passes events to ClosesTheBox until one
 * ends the wait. Open must succeed before Run, which relies on its connection, screen and font
 * measures. A false result means that no box was shown.
 */
#include "platform/PlainMessageBox.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <xcb/xcb.h>

#include "platform/XcbReply.h"

namespace ovt::platform {

namespace {

constexpr int kMargin = 16;
constexpr int kButtonPadding = 6;
constexpr std::string_view kButtonLabel = "OK";
constexpr std::size_t kMaxTextRequest = 255; // characters one ImageText8 request can draw

// The keys that close the box, as keysyms.
constexpr std::array<xcb_keysym_t, 4> kClosingKeys = {0xff0d /* Return */, 0xff8d /* KP_Enter */, 0xff1b /* Escape */,
                                                      0x0020 /* space */};

// WM_HINTS and WM_NORMAL_HINTS as the ICCCM lays them out, in 32-bit words.
constexpr std::uint32_t kInputHint = 1;
constexpr std::uint32_t kPositionHint = 4, kSizeHint = 8, kMinSizeHint = 16, kMaxSizeHint = 32;

/** The text for the font's 8-bit (Latin-1) code: Latin-1 letters are kept, any other character
 *  becomes '?'. */
std::string ToLatin1(std::string_view utf8)
{
    std::string latin1;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // Unsigned, because a plain char may be negative for bytes from 0x80 up and would then
        // pass the ASCII test.
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x80) {
            latin1 += static_cast<char>(byte);
        } else if ((byte == 0xc2 || byte == 0xc3) && i + 1 < utf8.size() && (utf8[i + 1] & 0xc0) == 0x80) {
            // Joins the low bits of both bytes: 0xc3 0xa9 gives (3 << 6) | 0x29 = 0xe9, the
            // Latin-1 e with an acute accent. The ++i consumes the second byte.
            latin1 += static_cast<char>(((byte & 0x1f) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3f));
        } else if ((byte & 0xc0) != 0x80) {
            latin1 += '?'; // the lead byte of a character the font lacks; its other bytes are skipped
        }
    }
    return latin1;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // The rest after the last newline is a line too, even when empty, so the result has at least
    // one line and "a\n" gives two.
    lines.push_back(text.substr(start));
    return lines;
}

struct SRectangle
{
    int x = 0, y = 0, width = 0, height = 0;

    // The right and bottom edges are outside: x = 10 with width 75 covers 10 to 84.
    bool Contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

/** The box: one window on its own connection, drawn with the server's fixed font. */
class CPlainBox
{
public:
    // Converting before splitting leaves one byte per character, which TextWidth and DrawText
    // count on. The title stays UTF-8, as SetProperties needs both forms.
    CPlainBox(const std::string& text, const std::string& title) : m_lines(SplitLines(ToLatin1(text))), m_title(title)
    {}
    ~CPlainBox()
    {
        // Null when Open found no DISPLAY. Disconnecting also makes the server free the font and
        // the graphics context, which are not released one by one.
        if (m_pConnection)
            xcb_disconnect(m_pConnection);
    }
    CPlainBox(const CPlainBox&) = delete;
    CPlainBox& operator=(const CPlainBox&) = delete;

    /** Connects and loads the font; false when there is no display or no font. */
    bool Open();
    /** Shows the window and returns when the user has closed it. */
    void Run();

private:
    xcb_atom_t Atom(std::string_view name);
    int LineHeight() const { return m_nAscent + m_nDescent + 2; }
    // Holds only for Latin-1 text in a font whose characters all have the same width.
    int TextWidth(std::string_view text) const { return static_cast<int>(text.size()) * m_nCharWidth; }
    void Layout();
    void CreateWindow();
    void SetProperties();
    void SetProperty(xcb_atom_t property, xcb_atom_t type, std::uint8_t format, const void* data, std::uint32_t count);
    void LoadKeyboardMap();
    void Draw();
    void DrawText(int x, int baseline, std::string_view text);
    bool IsClosingKey(xcb_keycode_t keycode) const;
    bool ClosesTheBox(const xcb_generic_event_t& event);

    std::vector<std::string> m_lines;
    std::string m_title;
    xcb_connection_t* m_pConnection = nullptr;
    xcb_screen_t* m_pScreen = nullptr;
    xcb_font_t m_font = XCB_NONE;
    int m_nCharWidth = 0, m_nAscent = 0, m_nDescent = 0;
    int m_nWidth = 0, m_nHeight = 0;
    SRectangle m_button;
    xcb_window_t m_window = XCB_NONE;
    xcb_gcontext_t m_gc = XCB_NONE;
    // Set by SetProperties and compared in ClosesTheBox to recognise the window manager's close
    // request.
    xcb_atom_t m_deleteWindow = XCB_NONE;
    xcb_keycode_t m_minKeycode = 0;
    int m_nKeysymsPerKeycode = 0;
    std::vector<xcb_keysym_t> m_keysyms;
};

bool CPlainBox::Open()
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return false;
    int screen = 0;
    // A null name makes XCB read DISPLAY itself. A failed connect still returns an object, which
    // the destructor has to release.
    m_pConnection = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(m_pConnection))
        return false;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_pConnection));
    for (; screens.rem && screen > 0; --screen)
        xcb_screen_next(&screens);
    m_pScreen = screens.data;

    // "fixed" is one of the two fonts every X server has built in.
    constexpr std::string_view kFont = "fixed";
    m_font = xcb_generate_id(m_pConnection);
    // The check waits for the server and yields an error or nothing, so a result here means the
    // font could not be opened.
    if (TakeReply(
            xcb_request_check(m_pConnection, xcb_open_font_checked(m_pConnection, m_font, kFont.size(), kFont.data()))))
        return false;
    const auto metrics = TakeReply(xcb_query_font_reply(m_pConnection, xcb_query_font(m_pConnection, m_font), nullptr));
    if (!m_pScreen || !metrics)
        return false;
    m_nCharWidth = std::max<int>(metrics->max_bounds.character_width, 1);
    m_nAscent = metrics->font_ascent;
    m_nDescent = metrics->font_descent;
    return true;
}

xcb_atom_t CPlainBox::Atom(std::string_view name)
{
    const auto reply = TakeReply(
        xcb_intern_atom_reply(m_pConnection, xcb_intern_atom(m_pConnection, 0, name.size(), name.data()), nullptr));
    // A failed request gives XCB_ATOM_NONE instead of ending the setup.
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

void CPlainBox::Layout()
{
    int textWidth = 0;
    for (const std::string& line : m_lines)
        textWidth = std::max(textWidth, TextWidth(line));
    // Four character widths of room on each side of the label, but at least 75 pixels: at 6 pixels
    // per character 12 + 48 = 60 becomes 75, at 10 it is 100.
    const int buttonWidth = std::max(TextWidth(kButtonLabel) + 8 * m_nCharWidth, 75);
    const int buttonHeight = LineHeight() + 2 * kButtonPadding;
    const int textHeight = static_cast<int>(m_lines.size()) * LineHeight();
    m_nWidth = std::min(std::max(textWidth, buttonWidth) + 2 * kMargin, static_cast<int>(m_pScreen->width_in_pixels));
    // With ascent 11 and descent 2 a line takes 15 pixels, so two lines give 16 + 30 + 16 + 27 +
    // 16 = 105 and the button starts at y = 62.
    m_nHeight = kMargin + textHeight + kMargin + buttonHeight + kMargin;
    m_button = {(m_nWidth - buttonWidth) / 2, m_nHeight - kMargin - buttonHeight, buttonWidth, buttonHeight};
}

void CPlainBox::CreateWindow()
{
    m_window = xcb_generate_id(m_pConnection);
    // The values must stand in the order of their mask bits, background pixel before event mask;
    // the same goes for gcValues below.
    const std::uint32_t values[] = {m_pScreen->white_pixel, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_KEY_PRESS |
                                                                XCB_EVENT_MASK_BUTTON_RELEASE |
                                                                XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    // Centred on the screen; a box larger than the screen starts at 0, so its top left corner
    // stays visible.
    const int x = std::max(0, (m_pScreen->width_in_pixels - m_nWidth) / 2);
    const int y = std::max(0, (m_pScreen->height_in_pixels - m_nHeight) / 2);
    xcb_create_window(m_pConnection, XCB_COPY_FROM_PARENT, m_window, m_pScreen->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(m_nWidth),
                      static_cast<std::uint16_t>(m_nHeight), 1, XCB_WINDOW_CLASS_INPUT_OUTPUT, m_pScreen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);

    m_gc = xcb_generate_id(m_pConnection);
    const std::uint32_t gcValues[] = {m_pScreen->black_pixel, m_pScreen->white_pixel, m_font};
    xcb_create_gc(m_pConnection, m_gc, m_window, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, gcValues);
}

void CPlainBox::SetProperty(xcb_atom_t property, xcb_atom_t type, std::uint8_t format, const void* data,
                            std::uint32_t count)
{
    xcb_change_property(m_pConnection, XCB_PROP_MODE_REPLACE, m_window, property, type, format, count, data);
}

void CPlainBox::SetProperties()
{
    // WM_NAME of type STRING holds Latin-1, while _NET_WM_NAME carries the title unchanged as
    // UTF-8.
    const std::string latin1Title = ToLatin1(m_title);
    SetProperty(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, latin1Title.data(), latin1Title.size());
    SetProperty(Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), 8, m_title.data(), m_title.size());
    // The length is given because the literal contains NULs, at which a length taken from the
    // pointer would stop: 4 + 1 + 4 + 1 = 10.
    constexpr std::string_view kClass("ovtx\0Ovtx\0", 10); // instance and class, each ending in a NUL
    SetProperty(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, kClass.data(), kClass.size());

    m_deleteWindow = Atom("WM_DELETE_WINDOW");
    // Announcing this protocol makes the window manager send a message on close instead of cutting
    // the connection.
    SetProperty(Atom("WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, &m_deleteWindow, 1);
    const xcb_atom_t dialog = Atom("_NET_WM_WINDOW_TYPE_DIALOG");
    SetProperty(Atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, &dialog, 1);

    // Takes the keyboard when the window manager offers it; keeps its size and its place in the middle.
    const std::uint32_t hints[9] = {kInputHint, 1};
    SetProperty(XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, hints, 9);
    const auto width = static_cast<std::uint32_t>(m_nWidth), height = static_cast<std::uint32_t>(m_nHeight);
    // The words are flags, x, y, size, minimum size and maximum size; equal minimum and maximum
    // keep the window from being resized. The remaining words are zero and not flagged as set.
    const std::uint32_t sizeHints[18] = {
        kPositionHint | kSizeHint | kMinSizeHint | kMaxSizeHint, 0, 0, width, height, width, height, width, height};
    SetProperty(XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, sizeHints, 18);
}

void CPlainBox::LoadKeyboardMap()
{
    const xcb_setup_t* setup = xcb_get_setup(m_pConnection);
    m_minKeycode = setup->min_keycode;
    // Keycodes 8 to 255 give 248, which fits the request's 8-bit count.
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    const auto map = TakeReply(xcb_get_keyboard_mapping_reply(
        m_pConnection, xcb_get_keyboard_mapping(m_pConnection, m_minKeycode, count), nullptr));
    // Without a map m_keysyms stays empty and no key closes the box; the button and the window
    // manager still do.
    if (!map)
        return;
    m_nKeysymsPerKeycode = map->keysyms_per_keycode;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(map.get());
    // Copied because the keysyms lie inside the reply, which is local to this method.
    m_keysyms.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(map.get()));
}

bool CPlainBox::IsClosingKey(xcb_keycode_t keycode) const
{
    // The key's first symbol, the one it gives without a modifier.
    const std::size_t index = static_cast<std::size_t>(keycode - m_minKeycode) * m_nKeysymsPerKeycode;
    // Both range checks come before the lookup. With a lowest keycode of 8 and 7 keysyms per key,
    // keycode 36 reads entry 28 * 7 = 196.
    return keycode >= m_minKeycode && index < m_keysyms.size() &&
           std::find(kClosingKeys.begin(), kClosingKeys.end(), m_keysyms[index]) != kClosingKeys.end();
}

void CPlainBox::DrawText(int x, int baseline, std::string_view text)
{
    // 300 characters go out as 255 and 45, the second part starting 255 character widths further
    // right. An empty line sends nothing.
    for (std::size_t start = 0; start < text.size(); start += kMaxTextRequest) {
        const std::string_view part = text.substr(start, kMaxTextRequest);
        xcb_image_text_8(m_pConnection, static_cast<std::uint8_t>(part.size()), m_window, m_gc,
                         static_cast<std::int16_t>(x + TextWidth(text.substr(0, start))),
                         static_cast<std::int16_t>(baseline), part.data());
    }
}

void CPlainBox::Draw()
{
    // The server places text by its baseline, so the ascent is added to put the top of the first
    // line at the margin.
    int baseline = kMargin + m_nAscent;
    for (const std::string& line : m_lines) {
        DrawText(kMargin, baseline, line);
        baseline += LineHeight();
    }
    // The outline covers one pixel more than the width and height sent, hence the - 1.
    const xcb_rectangle_t frame{static_cast<std::int16_t>(m_button.x), static_cast<std::int16_t>(m_button.y),
                                static_cast<std::uint16_t>(m_button.width - 1),
                                static_cast<std::uint16_t>(m_button.height - 1)};
    xcb_poly_rectangle(m_pConnection, m_window, m_gc, 1, &frame);
    DrawText(m_button.x + (m_button.width - TextWidth(kButtonLabel)) / 2, m_button.y + kButtonPadding + m_nAscent,
             kButtonLabel);
    // XCB buffers requests; without the flush the drawing could sit there while Run waits for the
    // next event.
    xcb_flush(m_pConnection);
}

bool CPlainBox::ClosesTheBox(const xcb_generic_event_t& event)
{
    // The top bit marks events sent by another client, as close requests are: 161 becomes 33,
    // XCB_CLIENT_MESSAGE.
    switch (event.response_type & ~0x80) {
    case XCB_EXPOSE:
        // The count tells how many expose events still follow, so the whole box is drawn once, at
        // the last of them.
        if (reinterpret_cast<const xcb_expose_event_t&>(event).count == 0)
            Draw();
        return false;
    case XCB_MAP_NOTIFY:
        // Without a window manager nobody else gives the new window the keyboard.
        xcb_set_input_focus(m_pConnection, XCB_INPUT_FOCUS_POINTER_ROOT, m_window, XCB_CURRENT_TIME);
        xcb_flush(m_pConnection);
        return false;
    case XCB_KEY_PRESS:
        return IsClosingKey(reinterpret_cast<const xcb_key_press_event_t&>(event).detail);
    case XCB_BUTTON_RELEASE: {
        const auto& release = reinterpret_cast<const xcb_button_release_event_t&>(event);
        // Detail 1 is the first mouse button, and the position is relative to the window, as
        // m_button is. Only the place of the release counts, not that of the press.
        return release.detail == 1 && m_button.Contains(release.event_x, release.event_y);
    }
    case XCB_CLIENT_MESSAGE: {
        const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(event);
        return message.format == 32 && message.data.data32[0] == m_deleteWindow;
    }
    default:
        return false;
    }
}

void CPlainBox::Run()
{
    // The window needs the size from Layout, and the properties must be set before mapping, when
    // the window manager reads them.
    Layout();
    CreateWindow();
    SetProperties();
    LoadKeyboardMap();
    xcb_map_window(m_pConnection, m_window);
    xcb_flush(m_pConnection);
    // A lost connection ends the wait as a closed box would.
    while (const auto event = TakeReply(xcb_wait_for_event(m_pConnection))) {
        if (ClosesTheBox(*event))
            break;
    }
    xcb_destroy_window(m_pConnection, m_window);
    xcb_flush(m_pConnection);
}

} // namespace

bool ShowPlainMessageBox(const std::string& text, const std::string& title)
{
    CPlainBox box(text, title);
    if (!box.Open())
        return false;
    box.Run();
    return true;
}

} // namespace ovt::platform
