// The launcher's message box, in a module of its own: only a launcher that has a message to show
// loads it, and with it the GUI libraries, which would otherwise slow down every browser start.

#include <type_traits>

#include <QApplication>

#include "agent/qt/MessageBox.h"
#include "launcher/LauncherMessage.h"

extern "C" __attribute__((visibility("default"))) void OvtxShowMessageBox(const char* text, const char* title)
{
    // The launcher has no application object of its own; this one lives while the box is shown.
    int argc = 1;
    char name[] = "ovtx";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    ovt::ui::ShowMessageBox({text, title, ovt::ui::SMessageBox::EButtons::Ok, ovt::ui::SMessageBox::EIcon::None});
}

// The entry point must keep the type the launcher calls it with.
static_assert(std::is_same_v<decltype(&OvtxShowMessageBox), ovt::ShowMessageBoxFunction>);
