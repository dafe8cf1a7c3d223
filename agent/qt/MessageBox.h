#pragma once

#include <functional>
#include <string>

class QObject;

namespace ovt::ui {

// Results, as the boxes report them.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

struct SMessageBox
{
    enum class EButtons
    {
        Ok,
        YesNo,
    };
    enum class EIcon
    {
        None,
        Exclamation,
    };

    std::string text;
    std::string title;
    EButtons buttons = EButtons::Ok;
    EIcon icon = EIcon::None;
    bool bTopmost = false;
};

/**
 * Shows a box without an owner window and returns the button the user chose (kIdOk, kIdYes,
 * kIdNo; closing a Yes/No box without choosing counts as kIdNo). Runs on the user-interface
 * thread; the thread's other events go on being handled meanwhile, and no other window is blocked.
 */
int ShowMessageBox(const SMessageBox& box);

/**
 * Shows a box without waiting for it: onAnswer runs on the user-interface thread with the chosen
 * button once the user has answered. The box goes away unanswered when context is destroyed.
 */
void ShowMessageBoxAsync(const SMessageBox& box, QObject* context, std::function<void(int)> onAnswer);

/** While a handler is set, every box goes to it instead of the screen (for tests) and is answered
 *  at once; an empty handler restores the real boxes. */
using MessageBoxHandler = std::function<int(const SMessageBox&)>;
void SetMessageBoxHandler(MessageBoxHandler handler);

} // namespace ovt::ui
