/*
 * Runs a separate X desktop for tests, drives it with command-line tools and reads the result from
 * window properties and screen pixels. Start brings up the X server before the tray, which needs a
 * display to connect to. Window queries and input go through Xdotool, which runs one command to
 * its end, and window ids pass between calls as text. Menus are recognised by their pixels:
 * OpenTrayMenu and ChooseMenuItem both use MenuItemRows. No window position is cached, so a
 * caller's rectangle is valid only while that window stays put.
 */
#include "tests/e2e/Desktop.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string_view>
#include <sys/wait.h>

#include <QImage>

#include <xcb/xcb.h>

#include "tests/support/Wait.h"

namespace ovt::test {

namespace {

// Returns false every time, so that a caller can store the reason and leave in one statement. A
// null pError drops the reason.
bool Fail(std::string* pError, const std::string& why)
{
    if (pError)
        *pError = why;
    return false;
}

// A final newline adds no empty line: "12\n34\n" gives "12" and "34", and an empty text gives an
// empty list, which TrayPanel takes as no window found.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

/** The title as an extended regular expression that matches it whole. */
std::string ExactPattern(const std::string& title)
{
    std::string pattern = "^";
    for (const char c : title) {
        // Without the backslash a dot would match any character. "Wait..." becomes "^Wait\.\.\.$".
        if (std::string_view(".[]{}()\\*+?|^$").find(c) != std::string_view::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

/** A part of the screen as the X server holds it: 32 bits a pixel, blue, green, red, unused. */
struct SScreenImage
{
    SRect area;
    std::vector<std::uint8_t> pixels;

    // x and y count from the corner of the grabbed area, not of the screen, and must lie inside
    // it. In an area 100 pixels wide, the pixel (3, 2) starts at byte (2 * 100 + 3) * 4 = 812.
    bool IsDark(int x, int y) const
    {
        const std::uint8_t* pixel = &pixels[(static_cast<size_t>(y) * area.width + x) * 4];
        // Luma of the pixel: text is dark, backgrounds, frames and separators are light.
        return (pixel[0] * 11 + pixel[1] * 59 + pixel[2] * 30) / 100 < 128;
    }
};

std::optional<SScreenImage> GrabScreen(std::optional<SRect> area = std::nullopt)
{
    // xcb_connect returns an object even when connecting fails, so the error is asked for
    // separately and the object is disconnected in either case. The null name selects the display
    // in DISPLAY.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(nullptr, nullptr),
                                                                            &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()))
        return std::nullopt;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
    const SRect grabbed = area.value_or(SRect{0, 0, screen->width_in_pixels, screen->height_in_pixels});
    // The root window's image includes the windows shown on it. The server refuses an area that
    // reaches beyond the screen, and the reply is then null.
    const xcb_get_image_cookie_t cookie =
        xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(grabbed.x),
                      static_cast<int16_t>(grabbed.y), static_cast<uint16_t>(grabbed.width),
                      static_cast<uint16_t>(grabbed.height), ~0u);
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
        xcb_get_image_reply(connection.get(), cookie, nullptr), &std::free);
    if (!reply || reply->depth != 24)
        return std::nullopt;
    const int length = xcb_get_image_data_length(reply.get());
    // A depth of 24 does not settle how many bytes a pixel takes. This check does, and it rules
    // out row padding, so the offsets in IsDark stay inside the buffer: 100 x 24 pixels must give
    // 9600 bytes.
    if (length != grabbed.width * grabbed.height * 4)
        return std::nullopt;
    // The data lies inside the reply, which is freed on return, so the pixels are copied.
    const std::uint8_t* data = xcb_get_image_data(reply.get());
    return SScreenImage{grabbed, std::vector<std::uint8_t>(data, data + length)};
}

// Reads lines such as "WIDTH=640"; lines with other names are passed over.
std::optional<SRect> ParseGeometry(const std::string& shellOutput)
{
    SRect rect;
    int nFound = 0;
    for (const std::string& line : Lines(shellOutput)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string name = line.substr(0, equals);
        const int value = std::atoi(line.c_str() + equals + 1);
        for (auto [key, pField] : {std::pair{"X", &rect.x}, std::pair{"Y", &rect.y}, std::pair{"WIDTH", &rect.width},
                                   std::pair{"HEIGHT", &rect.height}}) {
            if (name == key) {
                *pField = value;
                ++nFound;
            }
        }
    }
    // Incomplete output gives nothing, so that a missing field is not mistaken for a zero.
    if (nFound != 4)
        return std::nullopt;
    return rect;
}

} // namespace

std::optional<std::string> Xdotool(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    CChildProcess xdotool;
    if (!xdotool.Start(argv, "/dev/null"))
        return std::nullopt;
    xdotool.CloseInput();
    std::string output;
    // The output is drained before Wait, so that the program cannot block on a full pipe. Each
    // line gets its newline back, which the title comparison in FindWindows counts on.
    while (const std::optional<std::string> line = xdotool.ReadLine())
        output += *line + "\n";
    const std::optional<int> status = xdotool.Wait();
    // WEXITSTATUS means something only after a normal exit; a run ended by a signal counts as
    // failed.
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return std::nullopt;
    return output;
}

CDesktop::~CDesktop()
{
    Stop();
}

bool CDesktop::Start(std::string* pError)
{
    if (!m_xvfb.Start(CXvfb::EWindowManager::Openbox, pError))
        return false;
    // The server already runs at this point, so a tray that fails has to take it down again.
    if (!StartTray(pError)) {
        Stop();
        return false;
    }
    return true;
}

// Runs after a failed tray start, on request and from the destructor, so it can be called more
// than once. The tray ends first, while its display still exists.
void CDesktop::Stop()
{
    m_tray.Kill(SIGTERM);
    m_xvfb.Stop();
}

bool CDesktop::StartTray(std::string* pError)
{
    if (!m_tray.Start({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                       "--transparent", "false"},
                      "/dev/null"))
        return Fail(pError, "trayer cannot be started");
    // A started process is not yet a usable tray, so its panel is polled for. On a timeout,
    // IsRunning tells a tray without a panel from one that ended.
    if (!WaitUntil([this] { return TrayPanel().has_value(); }))
        return Fail(pError, m_tray.IsRunning() ? "trayer shows no panel" : "trayer ended");
    return true;
}

std::optional<SRect> CDesktop::TrayPanel() const
{
    const std::optional<std::string> panels = Xdotool({"search", "--classname", "^panel$"});
    if (!panels || Lines(*panels).empty())
        return std::nullopt;
    return Geometry(Lines(*panels).front());
}

std::optional<SRect> CDesktop::Geometry(const std::string& window) const
{
    const std::optional<std::string> output = Xdotool({"getwindowgeometry", "--shell", window});
    return output ? ParseGeometry(*output) : std::nullopt;
}

std::optional<std::string> CDesktop::FindWindow(const std::string& title) const
{
    const std::vector<std::string> windows = FindWindows(title);
    return windows.empty() ? std::nullopt : std::optional<std::string>(windows.front());
}

std::vector<std::string> CDesktop::FindWindows(const std::string& title) const
{
    std::vector<std::string> found;
    const std::optional<std::string> windows = Xdotool({"search", "--onlyvisible", "--name", ExactPattern(title)});
    if (!windows)
        return found;
    // xdotool's search ignores letter case; the title must match exactly.
    for (const std::string& window : Lines(*windows)) {
        // A window that closed since the search yields no name, which equals no title, so it is
        // skipped.
        if (Xdotool({"getwindowname", window}) == title + "\n")
            found.push_back(window);
    }
    return found;
}

std::vector<std::string> CDesktop::PropertyValues(const std::string& window, const std::string& property) const
{
    CChildProcess xprop;
    if (!xprop.Start({"xprop", "-id", window, property}, "/dev/null"))
        return {};
    xprop.CloseInput();
    // "_NET_WM_ALLOWED_ACTIONS(ATOM) = _NET_WM_ACTION_MOVE, _NET_WM_ACTION_CLOSE, ..."
    const std::string line = xprop.ReadLine().value_or("");
    xprop.Wait();
    std::vector<std::string> values;
    // For a missing property xprop writes a message without " = ", which leaves the list empty.
    const auto equals = line.find(" = ");
    if (equals == std::string::npos)
        return values;
    std::istringstream list(line.substr(equals + 3));
    // Skipping white space before each value drops the blank after the comma: "0x2, 0x0" gives
    // "0x2" and "0x0".
    for (std::string value; std::getline(list >> std::ws, value, ',');)
        values.push_back(value);
    return values;
}

std::optional<std::string> CDesktop::WaitForWindow(const std::string& title) const
{
    std::optional<std::string> window;
    // The predicate stores each attempt in window, so after a timeout it holds the last, empty
    // one.
    WaitUntil([&] { return (window = FindWindow(title)).has_value(); }, std::chrono::seconds(30));
    return window;
}

std::string CDesktop::ActiveWindowTitle() const
{
    const std::string title = Xdotool({"getactivewindow", "getwindowname"}).value_or("");
    return title.ends_with('\n') ? title.substr(0, title.size() - 1) : title;
}

bool CDesktop::Activate(const std::string& window) const
{
    // With --sync xdotool returns only once the window is active, so a key pressed next reaches
    // it.
    return Xdotool({"windowactivate", "--sync", window}).has_value();
}

bool CDesktop::PressKey(const std::string& window, const std::string& key) const
{
    // When activation fails no key is sent, as it would land in whichever window has the keyboard.
    return Activate(window) && PressKey(key);
}

bool CDesktop::PressKey(const std::string& key) const
{
    return Xdotool({"key", "--clearmodifiers", key}).has_value();
}

bool CDesktop::Click(SPoint at, int button) const
{
    return Xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", std::to_string(button)})
        .has_value();
}

std::vector<std::string> CDesktop::ShownWindowsOf(pid_t pid) const
{
    const std::optional<std::string> windows = Xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid)});
    return windows ? Lines(*windows) : std::vector<std::string>{};
}

std::optional<SRect> CDesktop::TrayIconOf(pid_t pid) const
{
    const std::optional<SRect> panel = TrayPanel();
    if (!panel)
        return std::nullopt;
    for (const std::string& window : ShownWindowsOf(pid)) {
        const std::optional<SRect> geometry = Geometry(window);
        // The icon is told from the process's other windows by its place: its centre lies inside
        // the tray panel.
        if (geometry && panel->Contains(geometry->Centre()))
            return geometry;
    }
    return std::nullopt;
}

bool CDesktop::ShowsMoreThanItsIcon(pid_t pid) const
{
    // With an icon and a menu, 2 > 1 holds; with the icon alone, 1 > 1 does not. Without an icon,
    // a single window is enough.
    return ShownWindowsOf(pid).size() > (TrayIconOf(pid) ? 1u : 0u);
}

std::optional<SRect> CDesktop::OpenTrayMenu(pid_t pid, size_t nItems) const
{
    const std::optional<SRect> icon = TrayIconOf(pid);
    const std::optional<SRect> panel = TrayPanel();
    if (!icon || !panel || !Click(icon->Centre(), 3))
        return std::nullopt;
    std::optional<SRect> menu;
    WaitUntil([&] {
        for (const std::string& window : ShownWindowsOf(pid)) {
            menu = Geometry(window);
            // Shown and painted: every item's text is on the screen.
            if (menu && !panel->Contains(menu->Centre()) && MenuItemRows(*menu).size() == nItems)
                return true;
        }
        // The loop leaves the last window examined in menu, possibly the icon itself. Clearing it
        // makes a timeout return nothing.
        menu.reset();
        return false;
    });
    return menu;
}

std::vector<int> CDesktop::MenuItemRows(const SRect& menu) const
{
    // Inside the menu's frame, every item is a band of rows with dark text on a light ground;
    // the rows of one item's text (an underlined shortcut letter included) lie close together,
    // the items further apart.
    constexpr int kInset = 3;
    constexpr int kLargestGapInsideAnItem = 2;
    // The inset keeps the menu's frame out of the image, where its dark pixels could pass for
    // text.
    const std::optional<SScreenImage> image =
        GrabScreen(SRect{menu.x + kInset, menu.y + kInset, menu.width - 2 * kInset, menu.height - 2 * kInset});
    if (!image)
        return {};
    std::vector<std::pair<int, int>> bands;
    for (int y = 0; y < image->area.height; ++y) {
        bool bText = false;
        for (int x = 0; x < image->area.width && !bText; ++x)
            bText = image->IsDark(x, y);
        if (!bText)
            continue;
        // Two light rows may lie within one item: dark rows 10 and 13 join one band, while 10 and
        // 14 start separate ones.
        if (!bands.empty() && y - bands.back().second <= kLargestGapInsideAnItem + 1)
            bands.back().second = y;
        else
            bands.emplace_back(y, y);
    }
    std::vector<int> rows;
    // The middle of the band in screen coordinates, ready for Click. For a menu at y = 100 the
    // area starts at 103, and a band from 5 to 14 gives 103 + 9 = 112.
    for (const auto& [top, bottom] : bands)
        rows.push_back(image->area.y + (top + bottom) / 2);
    return rows;
}

bool CDesktop::ChooseMenuItem(const SRect& menu, size_t nIndex) const
{
    const std::vector<int> rows = MenuItemRows(menu);
    // The rows are read afresh from the screen. An index beyond the last item returns false
    // without a click.
    return nIndex < rows.size() && Click({menu.Centre().x, rows[nIndex]}, 1);
}

void CDesktop::SaveScreenshot(const std::string& name) const
{
    const char* folder = std::getenv("OVT_SCREENSHOT_DIR");
    if (!folder || !*folder)
        return;
    const std::optional<SScreenImage> screen = GrabScreen();
    if (!screen)
        return;
    // QImage uses the pixel buffer without copying it, so screen must live until the image is
    // saved. Format_RGB32 matches the grabbed byte order on a little-endian machine and ignores
    // the fourth byte.
    const QImage image(screen->pixels.data(), screen->area.width, screen->area.height, screen->area.width * 4,
                       QImage::Format_RGB32);
    image.save(QString::fromStdString((std::filesystem::path(folder) / (name + ".png")).string()));
}

} // namespace ovt::test
