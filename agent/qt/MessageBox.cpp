#include "agent/qt/MessageBox.h"

#include <mutex>

#include <QEventLoop>
#include <QMessageBox>

#include "platform/Log.h"

namespace ovt::ui {

namespace {

std::mutex g_handlerMutex;
MessageBoxHandler g_handler;

MessageBoxHandler CurrentHandler()
{
    const std::lock_guard lock(g_handlerMutex);
    return g_handler;
}

// Every message the user is shown is also written to the log, so that what the agent told its
// user can be found afterwards.
void LogShown(const SMessageBox& box)
{
    LogText(ELogLevel::Info, lcMessages, box.title + " | " + box.text);
}

int ResultOf(int button, bool bYesNo)
{
    switch (button) {
    case QMessageBox::Yes:
        return kIdYes;
    case QMessageBox::No:
        return kIdNo;
    default:
        return bYesNo ? kIdNo : kIdOk;
    }
}

// A box of its own, as a box without an owner is: it blocks no other window of the program.
QMessageBox* MakeBox(const SMessageBox& box)
{
    const bool bYesNo = box.buttons == SMessageBox::EButtons::YesNo;
    auto* dialog =
        new QMessageBox(box.icon == SMessageBox::EIcon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon,
                        QString::fromStdString(box.title), QString::fromStdString(box.text),
                        bYesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::NonModal);
    if (bYesNo)
        dialog->setEscapeButton(QMessageBox::No);
    if (box.bTopmost)
        dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
    return dialog;
}

} // namespace

int ShowMessageBox(const SMessageBox& box)
{
    LogShown(box);
    if (const MessageBoxHandler handler = CurrentHandler())
        return handler(box);
    const bool bYesNo = box.buttons == SMessageBox::EButtons::YesNo;
    QMessageBox* dialog = MakeBox(box);
    QEventLoop loop;
    int result = bYesNo ? kIdNo : kIdOk;
    QObject::connect(dialog, &QMessageBox::finished, &loop, [&](int button) {
        result = ResultOf(button, bYesNo);
        loop.quit();
    });
    dialog->show();
    loop.exec();
    return result;
}

void ShowMessageBoxAsync(const SMessageBox& box, QObject* context, std::function<void(int)> onAnswer)
{
    LogShown(box);
    if (const MessageBoxHandler handler = CurrentHandler()) {
        onAnswer(handler(box));
        return;
    }
    const bool bYesNo = box.buttons == SMessageBox::EButtons::YesNo;
    QMessageBox* dialog = MakeBox(box);
    QObject::connect(dialog, &QMessageBox::finished, context,
                     [onAnswer, bYesNo](int button) { onAnswer(ResultOf(button, bYesNo)); });
    // Hidden at once: the deletion waits for the event loop the box was shown from, which may be
    // a while when the context goes in the middle of an update run.
    QObject::connect(context, &QObject::destroyed, dialog, [dialog] {
        dialog->hide();
        dialog->deleteLater();
    });
    dialog->show();
}

void SetMessageBoxHandler(MessageBoxHandler handler)
{
    const std::lock_guard lock(g_handlerMutex);
    g_handler = std::move(handler);
}

} // namespace ovt::ui
