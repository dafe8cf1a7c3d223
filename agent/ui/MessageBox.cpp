/*
 * Sends a box to the installed handler or, without one, shows a modal QMessageBox and maps its
 * result to kIdYes, kIdNo or kIdOk.
 */
#include "agent/ui/MessageBox.h"

#include <mutex>

#include <QMessageBox>

namespace ovt::ui {

namespace {

std::mutex g_handlerMutex;
MessageBoxHandler g_handler;

int ShowOnScreen(const SMessageBox& box)
{
    const bool bYesNo = box.buttons == SMessageBox::EButtons::YesNo;
    QMessageBox dialog(box.icon == SMessageBox::EIcon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon,
                       QString::fromStdString(box.title), QString::fromStdString(box.text),
                       bYesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    // Escape or closing the window counts as No, so dismissing a question never confirms it.
    if (bYesNo)
        dialog.setEscapeButton(QMessageBox::No);
    if (box.bTopmost)
        dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    switch (dialog.exec()) {
    case QMessageBox::Yes:
        return kIdYes;
    case QMessageBox::No:
        return kIdNo;
    default:
        return bYesNo ? kIdNo : kIdOk;
    }
}

} // namespace

int ShowMessageBox(const SMessageBox& box)
{
    // The handler is copied under the lock and called after its release, so it may itself call
    // ShowMessageBox or SetMessageBoxHandler without deadlock.
    MessageBoxHandler handler;
    {
        const std::lock_guard lock(g_handlerMutex);
        handler = g_handler;
    }
    return handler ? handler(box) : ShowOnScreen(box);
}

// An empty handler brings back the on-screen box.
void SetMessageBoxHandler(MessageBoxHandler handler)
{
    const std::lock_guard lock(g_handlerMutex);
    g_handler = std::move(handler);
}

} // namespace ovt::ui
