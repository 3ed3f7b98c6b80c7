#include <QCoreApplication>
#include <gtest/gtest.h>

// Tests get a Qt application so that workers can hand notifications to the main thread.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
