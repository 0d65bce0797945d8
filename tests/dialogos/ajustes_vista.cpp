// Opens the settings window on the tab given by its number (0 to 5), with
// sample settings in a temporary data folder, so that it can be looked at;
// WxH resizes it, and a word says what the push-to-talk hook reports (the
// hook is a fake one: nothing is read from the keyboard):
//   ajustes_vista 2 [620x700] [x11|portal|pedal|sin-permiso|ninguno]
// "pedal" and "sin-permiso" choose a sample foot pedal as the source, the
// second one without permission to read it. Not connected.
#include <QApplication>
#include <QRegularExpression>
#include <QStringList>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdlib>

#include "core/ajustes/config.h"
#include "core/ptt/hotkey.h"
#include "net/dispatch_client.h"
#include "platform/fake/ptt_fake.h"
#include "platform/wave.h"
#include "ui_dialogs/dialogo_ajustes.h"

int main(int argc, char** argv) {
    using corvane::platform::Motor;
    QApplication app(argc, argv);
    QTemporaryDir carpeta;
    corvane::Config cfg(carpeta.path().toStdString());
    cfg.audio.set("ptt_vk", 179);
    cfg.audio.set("gps_lat", 40.416775);
    cfg.audio.set("gps_lon", -3.70379);
    cfg.tg_names = corvane::Json::parse(R"({"214": "Nacional EA", "21469": "Comunidad Valenciana"})");
    cfg.issi_names = corvane::Json::parse(R"({"214001": "EA1ABC", "214002": "EA2BCD"})");
    corvane::DispatchClient cli(cfg);

    int pestana = 0;
    QStringList tam;
    QString motor;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (QRegularExpression(QStringLiteral("^\\d+$")).match(a).hasMatch())
            pestana = a.toInt();
        else if (QRegularExpression(QStringLiteral("^\\d+x\\d+$")).match(a).hasMatch())
            tam = a.split(QLatin1Char('x'));
        else
            motor = a;
    }

    const std::string pedal = "/dev/input/by-id/usb-RDing_FootSwitch1F1.-event-kbd";
    corvane::platform::EstadoTeclado estado{Motor::x11, {}, {}, {}};
    if (motor == QLatin1String("portal")) estado = {Motor::portal, {}, "Ctrl+Alt+P", {}};
    if (motor == QLatin1String("ninguno"))
        estado = {Motor::ninguno, "el portal del escritorio no ofrece atajos globales", {}, {}};
    if (motor == QLatin1String("pedal")) estado = {Motor::entrada, {}, {}, "RDing FootSwitch1F1."};
    if (motor == QLatin1String("sin-permiso"))
        estado = {Motor::ninguno, "sin permiso para leer «RDing FootSwitch1F1.» (" + pedal + ")", {}, {}};
    if (motor == QLatin1String("pedal") || motor == QLatin1String("sin-permiso")) {
        cfg.audio.set("ptt_dispositivo", pedal);
        cfg.audio.set("ptt_vk", corvane::platform::TECLA_ENTRADA + 48);
    }
    auto teclado = std::make_shared<corvane::platform::fake::TecladoFake>();
    teclado->estado_al_instalar(estado);
    corvane::PttHook hook([](bool) {}, [teclado] { return teclado; });
    hook.start();

    const bool legible = motor != QLatin1String("sin-permiso");
    auto entradas = [pedal, legible] {
        return std::vector<corvane::platform::DispositivoEntrada>{
            {"/dev/input/by-id/usb-Logitech_USB_Receiver-event-kbd", "Logitech USB Receiver", true, "046d",
             "c52b", true},
            {pedal, "RDing FootSwitch1F1.", legible, "0c45", "7403", true},
            {"/dev/input/event0", "Power Button", true, "0000", "0001", false},
        };
    };
    QWidget* v = corvane::detail::dialogo_ajustes(nullptr, cli, cfg, hook, corvane::platform::wave_backend(),
                                                  entradas);
    if (auto* pestanas = v->findChild<QTabWidget*>(QStringLiteral("pestanas")))
        pestanas->setCurrentIndex(pestana);
    if (tam.size() == 2) v->resize(tam[0].toInt(), tam[1].toInt());
    const int r = app.exec();
    hook.stop();
    return r;
}
