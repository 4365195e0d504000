#include <QApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

// Every test binary runs offscreen, with Qt's test locations so that no test
// reads or writes the real user's settings.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication aplicacion(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
