#pragma once

// The one QApplication of a benchmark program, on the offscreen platform
// unless the environment chose another.

#include <QApplication>
#include <cstdlib>

namespace corvane::bench {

inline QApplication& aplicacion_qt() {
    static int argc = 1;
    static char nombre[] = "bench";
    static char* argv[] = {nombre, nullptr};
    static QApplication* a = [] {
        if (!std::getenv("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // The offscreen platform has no window shapes and says so at every
        // change; the shape's cost is measured all the same.
        static const QtMessageHandler anterior = qInstallMessageHandler(nullptr);
        qInstallMessageHandler([](QtMsgType t, const QMessageLogContext& c, const QString& m) {
            if (!m.contains(QLatin1String("window masks"))) anterior(t, c, m);
        });
        return new QApplication(argc, argv);
    }();
    return *a;
}

}  // namespace corvane::bench
