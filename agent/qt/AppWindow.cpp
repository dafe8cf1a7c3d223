/*
 * Holds the main window in a QPointer, which turns null by itself when the window is destroyed.
 */
#include "agent/qt/AppWindow.h"

#include <QPointer>
#include <QWidget>

namespace ovt::ui {

namespace {

QPointer<QWidget> g_mainWindow;

} // namespace

QWidget* AppMainWindow()
{
    return g_mainWindow.data();
}

void SetAppMainWindow(QWidget* pWindow)
{
    g_mainWindow = pWindow;
}

} // namespace ovt::ui
