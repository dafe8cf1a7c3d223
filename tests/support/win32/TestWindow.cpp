#include "tests/support/win32/TestWindow.h"

#include <thread>

namespace ovt::test {

namespace {

// Set on a window once the window manager has offered it the focus.
constexpr const char* kFocusOfferedProperty = "OvtFocusOffered";

LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Wine passes the window manager's offer of the focus on as a click that asks the window
    // whether it wants to be activated. The manager makes the offer when it has mapped a new window.
    if (message == WM_MOUSEACTIVATE)
        SetPropA(window, kFocusOfferedProperty, reinterpret_cast<HANDLE>(1));
    return DefWindowProcA(window, message, wParam, lParam);
}

const char* TestWindowClass()
{
    static const char* const s_name = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &TestWindowProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "OvtTestWindow";
        RegisterClassA(&windowClass);
        return windowClass.lpszClassName;
    }();
    return s_name;
}

} // namespace

CTestWindow::CTestWindow(const char* title, int show)
    : m_window(CreateWindowExA(0, TestWindowClass(), title, WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr, nullptr,
                               GetModuleHandleA(nullptr), nullptr))
{
    if (m_window && show != SW_HIDE)
        ShowWindow(m_window, show);
    Pump();
}

CTestWindow::~CTestWindow()
{
    RemovePropA(m_window, kFocusOfferedProperty);
    DestroyWindow(m_window);
}

void CTestWindow::ToTop() const
{
    SetWindowPos(m_window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    Pump();
}

bool CTestWindow::IsManaged() const
{
    return GetPropA(m_window, kFocusOfferedProperty) != nullptr;
}

void CTestWindow::Pump()
{
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&message);
}

bool CTestWindow::PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Pump();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace ovt::test
