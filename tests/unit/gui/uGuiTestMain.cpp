#include <QApplication>
#include <gtest/gtest.h>

// Window tests need a widget application rather than the plain one of the other test programs;
// this main takes the place of the shared one. They never need a real display, also not when
// the test list is read at build time.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
