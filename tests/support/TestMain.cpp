#include <clocale>
#include <memory>

#ifdef OVT_TEST_GUI
#include <QApplication>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/qt/QtLogSink.h"
#include "tests/support/Sandbox.h"

// Every test binary runs with HOME and the XDG folders inside a sandbox of its own, so no test can
// touch the real user's settings, keys or runtime folder, even by mistake.
int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "C.UTF-8");
    testing::InitGoogleMock(&argc, argv);
    ovt::test::CSandbox sandbox;
    ovt::InstallQtLogSink();
#ifdef OVT_TEST_GUI
    // Widget tests run on Qt's offscreen platform unless a display is chosen for them.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
