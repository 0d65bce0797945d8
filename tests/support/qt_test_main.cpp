// Test main for the Qt layers: one QApplication for the whole program, on the
// offscreen platform unless the test environment chose another.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSslConfiguration>
#include <cstdlib>

#include "entorno_qt.h"
#include "platform/sistema.h"

namespace {

int corre(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    corvane::test::restaura_entorno_qt();
    if (!std::getenv("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    corvane::platform::prepara_qt();
    QApplication app(argc, argv);
#ifdef _WIN32
    // The first TLS settings of a process read the system's certificate
    // store, which under Wine imports the host's certificates: seconds that
    // would otherwise fall on the first case's first connection.
    (void)QSslConfiguration::defaultConfiguration();
#endif
    return RUN_ALL_TESTS();
}

}  // namespace

// Ends the way the console does, so that a test program that had a network
// session leaves when its tests are done on Windows too.
int main(int argc, char** argv) { corvane::platform::termina(corre(argc, argv)); }
