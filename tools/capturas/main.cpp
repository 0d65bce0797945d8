// corvane-capturas: draws the console's window in each of its states, as the
// operator sees it, into PNG files. Nothing connects: the states are made by
// feeding the client the server's own messages.
//
//   corvane-capturas CARPETA [--ancho N] [--solo NOMBRE] [--hora EPOCH]
//
// --hora stops the console's clock at that moment (seconds since 1970), so
// that two runs draw the same pixels and can be compared.
//
// Without a screen it draws on the offscreen platform; under an X server
// (Xvfb) it draws with that server's fonts, as the program will.

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "core/sonido/wav.h"
#include "core/sonido/wave_headless.h"
#include "platform/fake/ptt_fake.h"
#include "platform/volumen.h"
#include "ui_main/dispatcher.h"

using namespace corvane;

namespace {

// Hands one server message to the client as if it had arrived on the link: the JSON is serialized
// with dump() and passed to the client's _control, so every state below is reached through the
// same message handling a live connection goes through.
void msg(Dispatcher& d, const Json& j) {
    d.cli._control(j.dump());
}

// A network with names and a day's traffic in the log.
void en_linea(Dispatcher& d) {
    // Puts the client in CONNECTED directly, with no network, before the hello and state messages
    // are fed to it.
    d.cli._set_estado(CONNECTED);
    msg(d, {{"t", "hello"}, {"issi", 214001}});
    // Eight units with ISSIs 2145101 to 2145108. Their callsigns differ only in the fourth letter
    // ('A' + i, so i = 2 gives "EA5CBC"), and the "hotspot" value alternates between even and odd
    // i.
    Json unidades = Json::array();
    const char* nombres[] = {"Móvil Valencia", "Base Castellón", "Portátil Alicante", "Repetidor Aitana",
                             "Móvil Murcia",   "Base Albacete",  "Portátil Cuenca",   "Móvil Teruel"};
    for (int i = 0; i < 8; ++i)
        unidades.push_back({{"issi", 2145101 + i},
                            {"callsign", "EA5" + std::string(1, static_cast<char>('A' + i)) + "BC"},
                            {"name", nombres[i]},
                            {"groups", {2145, 214, 21469}},
                            {"hotspot", i % 2 ? "pasarela" : "dimetraconnect"}});
    msg(d, {{"t", "state"},
            {"groups", {{{"gssi", 2145}, {"name", "Levante"}}, {{"gssi", 214}, {"name", "Nacional"}}}},
            {"units", unidades}});
    d.cli.agrega_issi_servidor({{2145101, "Móvil Valencia"}, {2145102, "Base Castellón"}});
    // Log times are counted back from the console's own clock, so with --hora they are fixed too.
    // The six receptions are 500 s apart: i = 5 falls at t0 + 2500, 1100 s before now, with a
    // second value of 3 + 4·5 = 23. The group alternates between 2145 and 214.
    const double t0 = d.ctl.ahora() - 3600;
    for (int i = 0; i < 6; ++i)
        d.cli.eventos.poner(evento::ESCUCHADO,
                            Escuchado{{i % 2 ? 214 : 2145, 2145101 + i,
                                       "EA5" + std::string(1, static_cast<char>('A' + i)) + "BC", nullptr, nullptr},
                                      3 + 4 * i,
                                      t0 + 500 * i});
    RegistroSds llegado;
    llegado.in = true;
    llegado.issi = 2145102;
    llegado.text = "Llegamos al punto de encuentro";
    d.cli.eventos.poner(evento::SDS, llegado);
    d.cli.eventos.poner(evento::AVISO, std::string("Conexión restablecida"));
    // Drains the events queued above into the controller within this call, so the log, the SDS and
    // the notice are in place before the window is drawn.
    d.ctl._drena_eventos();
}

// A clock standing still at one moment.
class RelojQuieto : public Reloj {
public:
    // Both clocks stand still. monotono is fixed at 1000.0, so any interval measured on it is
    // zero.
    explicit RelojQuieto(double epoch) : epoch_(epoch) {}
    double epoch() const override { return epoch_; }
    double monotono() const override { return 1000.0; }

private:
    double epoch_;
};

// One picture: nombre is matched against --solo and used in the PNG's name, and prepara brings a
// freshly built Dispatcher into that state.
struct Estado {
    const char* nombre;
    std::function<void(Dispatcher&)> prepara;
};

// Built once, on first call. The files are written in this order, and "desconectada" prepares
// nothing, so it shows a Dispatcher as constructed.
const std::vector<Estado>& estados() {
    static const std::vector<Estado> e = {
        {"desconectada", [](Dispatcher&) {}},
        {"conectando", [](Dispatcher& d) { d.cli._set_estado(CONNECTING); }},
        {"en_reposo", [](Dispatcher& d) { en_linea(d); }},
        {"recibiendo",
         [](Dispatcher& d) {
             en_linea(d);
             msg(d, {{"t", "rx"},
                     {"on", true},
                     {"gssi", 2145},
                     {"source", 2145103},
                     {"callsign", "Portátil de la agrupación de voluntarios de Alicante"}});
             // The rx message carries no level, so the meter's value is set on the client
             // directly.
             d.cli.rx_nivel = 0.35;
         }},
        {"transmitiendo",
         [](Dispatcher& d) {
             en_linea(d);
             // Transmission is set on the client's fields directly, not through a message or the
             // push-to-talk.
             d.cli.tx_activo = true;
             d.cli.tx_restante = 8;
             d.cli.tx_nivel = 0.6;
         }},
        {"emergencia",
         [](Dispatcher& d) {
             en_linea(d);
             d.ctl._alerta_emergencia(2145102, "Accidente en la CV-13, dos vehículos, sin heridos graves");
         }},
        {"silenciada",
         [](Dispatcher& d) {
             en_linea(d);
             // Audio is opened first, with the null wave devices that main installs through
             // pon_audio before prepara runs, and is muted after that.
             d.cli._abre_audio();
             d.cli.set_mute(true);
         }},
        {"unidades",
         [](Dispatcher& d) {
             en_linea(d);
             d.ctl.panel = Panel::unidades;
         }},
        {"repeticion",
         [](Dispatcher& d) {
             en_linea(d);
             // Recorded receptions: one replaying, one whose file has gone.
             const auto dia = d.cfg.carpeta() / "grabaciones" / "20240102";
             std::filesystem::create_directories(dia);
             // Three seconds at 8000 samples per second is 24000 samples. The sign flips every 20
             // samples, a square wave with a period of 40 samples (200 Hz at 8000) and an
             // amplitude of ±900.
             std::vector<int16_t> tono(8000 * 3);
             for (size_t i = 0; i < tono.size(); ++i)
                 tono[i] = static_cast<int16_t>((i / 20 % 2) ? 900 : -900);
             const char* nombres[] = {"101500_2145_2145101.wav", "101730_214_2145102.wav",
                                      "102010_2145_2145104.wav"};
             for (const char* n : {nombres[0], nombres[2]}) {
                 WavWriter w;
                 w.open(dia / n, 1, 16, 8000);
                 w.write(std::span<const int16_t>(tono));
                 w.close();
             }
             // Entries run 120 s apart, starting 600 s before now. Entry 1 is the one in group
             // 214, whose file is missing. The sixth field gives each entry its file path.
             const double t0 = d.ctl.ahora() - 600;
             for (int i = 0; i < 3; ++i)
                 d.cli.eventos.poner(
                     evento::ESCUCHADO,
                     Escuchado{{i == 1 ? 214 : 2145, 2145101 + i,
                                "EA5" + std::string(1, static_cast<char>('A' + i)) + "BC", nullptr, nullptr,
                                (dia / nombres[i]).string()},
                               3,
                               t0 + 120 * i});
             d.ctl._drena_eventos();
             // Starts replaying entry 0, then pumps events in 10 ms slices, at most 300 times
             // (about 3 s), until progress reaches 0.45, so the picture shows a replay part way
             // through.
             d.ctl._repite(0);
             for (int i = 0; i < 300 && d.cli.repeticion().progreso < 0.45; ++i)
                 QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
         }},
        {"logo", [](Dispatcher& d) { d.ctl.vista = Vista::logo; }},
        {"sds",
         [](Dispatcher& d) {
             en_linea(d);
             // SDS timestamps are in milliseconds: 3.6e6 is one hour, 6e5 is ten minutes and 1.2e5
             // is two minutes before now, and the incoming message is stamped now.
             const double ahora_ms = d.ctl.ahora() * 1000;
             msg(d, {{"t", "sds"},
                     {"dir", "out"},
                     {"dest", 9998},
                     {"text", "wx Valencia"},
                     {"ts", ahora_ms - 3.6e6}});
             msg(d, {{"t", "sds"},
                     {"dir", "out"},
                     {"dest", 214009},
                     {"text", "¿Hay alguien en la repetidora?"},
                     {"ok", false},
                     {"ts", ahora_ms - 6e5}});
             msg(d, {{"t", "sds"},
                     {"dir", "out"},
                     {"dest", 2145},
                     {"group", true},
                     {"text", "Prueba de grupo, por favor confirmad recepción"},
                     {"ts", ahora_ms - 1.2e5}});
             msg(d, {{"t", "sds"},
                     {"dir", "in"},
                     {"source", 2145101},
                     {"sourceCallsign", "EA5ABC"},
                     {"text", "Te recibo 5/9 desde Gandía.\nMañana a las 10 en el canal de siempre, cambio."},
                     {"ts", ahora_ms}});
             d.ctl.vista = Vista::sds;
             // Opens a pop-up for the message at the front of the client's SDS list; main later
             // paints visible pop-ups onto the image, since they are separate windows.
             d._popup_sds(d.cli.sds()->front(), false);
         }},
        {"privada_entrante",
         [](Dispatcher& d) {
             en_linea(d);
             msg(d, {{"t", "call"},
                     {"state", "incoming"},
                     {"issi", 2145102},
                     {"callsign", "EA5BBC"},
                     {"half", false}});
             d.ctl.vista = Vista::privada;
         }},
        {"privada_hablando",
         [](Dispatcher& d) {
             en_linea(d);
             // The call states are fed in the order the server would send them: calling, then
             // connected, then the floor granted. The controller's half-duplex flag and ISSI field
             // are then set by hand.
             msg(d, {{"t", "call"}, {"state", "calling"}, {"issi", 2145101}, {"half", true}});
             msg(d, {{"t", "call"}, {"state", "connected"}, {"issi", 2145101}, {"half", true}});
             msg(d, {{"t", "call"}, {"state", "floor"}, {"grant", true}});
             d.ctl.priv_half = true;
             d.ctl.v_priv_issi = "2145101";
             d.cli.tx_nivel = 0.5;
             d.ctl.vista = Vista::privada;
         }},
    };
    return e;
}

}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform is chosen only when neither DISPLAY nor QT_QPA_PLATFORM is set, and
    // it must be set before QApplication is constructed, which is when Qt picks its platform.
    if (!qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // An option that needs a value is consumed only when a value follows it. A trailing "--ancho"
    // therefore falls through and is ignored as an unknown "--" word. Any word not starting with
    // "--" becomes the folder, and the last such word wins. A non-numeric width parses as 0 and
    // fails the range check, and a non-numeric --hora parses as 0, which leaves the clock running.
    const QStringList args = app.arguments().mid(1);
    QString carpeta, solo;
    int ancho = 1000;
    double hora = 0;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--ancho") && i + 1 < args.size())
            ancho = args[++i].toInt();
        else if (args[i] == QLatin1String("--hora") && i + 1 < args.size())
            hora = args[++i].toDouble();
        else if (args[i] == QLatin1String("--solo") && i + 1 < args.size())
            solo = args[++i];
        else if (!args[i].startsWith(QLatin1String("--")))
            carpeta = args[i];
    }
    // Exit code 2 means bad usage, and exit code 1, below, means a file could not be written.
    if (carpeta.isEmpty() || ancho < MIN_W || ancho > MAX_W) {
        std::fputs("uso: corvane-capturas CARPETA [--ancho 620..1500] [--solo NOMBRE] [--hora EPOCH]\n", stderr);
        return 2;
    }
    QDir().mkpath(carpeta);

    // Each state gets a fresh temporary data folder and Config, so no state sees files left by
    // another (such as the recordings). The folder is removed when datos goes out of scope at the
    // end of the iteration.
    for (const Estado& e : estados()) {
        if (!solo.isEmpty() && solo != QLatin1String(e.nombre)) continue;
        QTemporaryDir datos;
        Config cfg(datos.path().toStdString());
        Perfil p;
        p.nombre = "Demo";
        p.servidor = "127.0.0.1";
        p.usuario = "214001";
        p.gssis = "2145, 214, 21469";
        p.callsign = "EA5DEM";
        cfg.perfiles = {p};
        cfg.seleccion = p.nombre;
        // SDS pop-ups and notices are switched off here. The "sds" state opens its pop-up
        // explicitly, so other states show none.
        cfg.audio.pon(ajuste::LEGAL_OK, true);
        cfg.audio.pon(ajuste::PTT_VK, 120);
        cfg.audio.pon(ajuste::POPUP_SDS, false);
        cfg.audio.pon(ajuste::AVISO_SDS, false);
        cfg.audio.pon(ajuste::GRABAR_MODO, "todo");
        cfg.ventana = {{"ancho", ancho}};

        RadioShell::Opciones o;
        o.volumen = std::make_unique<platform::VolumenFake>();
        Dispatcher::Extras x;
        x.teclado = [] { return std::make_shared<platform::fake::TecladoFake>(false); };
        x.cajas = std::make_shared<CajasMudas>();
        x.consola.tono = [](int, int) {};
        // The clock is replaced only when hora > 0; otherwise the Dispatcher uses whatever Extras
        // supplies by default.
        if (hora > 0) x.consola.reloj = std::make_shared<RelojQuieto>(hora);
        Dispatcher d(cfg, std::move(o), std::move(x));
        DependenciasVoz voz;
        voz.wave = [](platform::WaveDirection) { return std::make_shared<WaveNula>(); };
        voz.tono = [](int, int) {};
        d.cli.pon_audio(voz);

        // Order: prepare the state, let queued work run, lay out at the given width, and paint the
        // status. Then pump 20 slices of 10 ms for the worker's results, and repaint the status
        // and the meter so they reflect those results.
        e.prepara(d);
        QCoreApplication::processEvents();
        d.render(ancho);
        d._pinta_estado();
        // Whether the log's recordings exist is looked at on a worker.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        d._pinta_estado();
        d._tick_vu();
        // The logo is read on a worker; give it a moment.
        if (d.ctl.vista == Vista::logo)
            for (int i = 0; i < 200 && d._img_logo(64).isNull(); ++i) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            }

        // What lies outside the radio's outline is not part of the window.
        QImage img = d.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // SDS pop-ups are windows of their own, over the window's corner.
        for (const auto& p : d.popups_sds)
            if (p && p->isVisible()) {
                QPainter pintor(&img);
                // The pop-up's screen position is turned into window coordinates by subtracting
                // the window's top-left corner.
                pintor.drawPixmap(p->geometry().topLeft() - d.geometry().topLeft(), p->grab());
            }
        // Any pixel whose RGB equals TRANSP_RGB becomes fully transparent black. Alpha is masked
        // off on both sides, so only the colour is compared.
        for (int y = 0; y < img.height(); ++y) {
            auto* fila = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x)
                if ((fila[x] & 0xffffffu) == (TRANSP_RGB & 0xffffffu)) fila[x] = 0;
        }
        // For example, the state "sds" at width 1000 is saved as "sds_1000.png" in the output
        // folder.
        const QString archivo = QDir(carpeta).filePath(QStringLiteral("%1_%2.png").arg(e.nombre).arg(ancho));
        // The first failed save ends the whole run with 1, and files already written stay. Each
        // saved path is printed on stdout.
        if (!img.save(archivo)) {
            std::fprintf(stderr, "corvane-capturas: no se puede escribir %s\n", qPrintable(archivo));
            return 1;
        }
        std::printf("%s\n", qPrintable(archivo));
    }
    return 0;
}
