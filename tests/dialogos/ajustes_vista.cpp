// Opens the settings window on the tab given by its number (0 to 5), with
// sample settings in a temporary data folder, so that it can be looked at;
// a second argument WxH resizes it:
//   ajustes_vista 2 [620x700]
// Not connected; the hook is not started.
#include <QApplication>
#include <QStringList>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdlib>

#include "core/ajustes/config.h"
#include "core/ptt/hotkey.h"
#include "net/dispatch_client.h"
#include "ui_dialogs/dialogo_ajustes.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir carpeta;
    corvane::Config cfg(carpeta.path().toStdString());
    cfg.audio.set("ptt_vk", 179);
    cfg.audio.set("gps_lat", 40.416775);
    cfg.audio.set("gps_lon", -3.70379);
    cfg.tg_names = corvane::Json::parse(R"({"214": "Nacional EA", "21469": "Comunidad Valenciana"})");
    cfg.issi_names = corvane::Json::parse(R"({"214001": "EA1ABC", "214002": "EA2BCD"})");
    corvane::DispatchClient cli(cfg);
    corvane::PttHook hook([](bool) {});

    QWidget* v = corvane::dialogo_ajustes(nullptr, cli, cfg, hook);
    if (argc > 1)
        if (auto* pestanas = v->findChild<QTabWidget*>(QStringLiteral("pestanas")))
            pestanas->setCurrentIndex(std::atoi(argv[1]));
    if (argc > 2) {
        const QStringList tam = QString::fromLocal8Bit(argv[2]).split(QLatin1Char('x'));
        if (tam.size() == 2) v->resize(tam[0].toInt(), tam[1].toInt());
    }
    return app.exec();
}
