// Test main for the Qt layers: one QApplication for the whole program, on the
// offscreen platform unless the test environment chose another.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "entorno_qt.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    corvane::test::restaura_entorno_qt();
    if (!std::getenv("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
