#pragma once

class QWidget;

namespace ovt::ui {

/** The application's main window, which owns windows made without a parent (progress window,
 *  dialogs); null while there is none. Used on the user-interface thread only. */
QWidget* AppMainWindow();
void SetAppMainWindow(QWidget* pWindow);

} // namespace ovt::ui
