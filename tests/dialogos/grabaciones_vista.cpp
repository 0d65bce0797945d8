// Opens the recordings window over sample day folders (three days of
// receptions and messages in a temporary folder, one recording gone, one
// line of the log damaged), or over a folder given, so that it can be looked
// at; WxH resizes it. Nothing plays: a replay only moves the bar.
//   grabaciones_vista [620x520] [CARPETA]
#include <QApplication>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <fstream>

#include "core/sonido/wav.h"
#include "core/voz/grabadora.h"
#include "core/voz/registro_diario.h"
#include "platform/sistema.h"
#include "ui_dialogs/ventana_grabaciones.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// Writes sixty receptions into day folders under `rec` through RegistroDiario, with SDS messages
// mixed in, each entry's time stepping forward from two days before the tests' reference time.
void muestra(const fs::path& rec) {
    RegistroDiario r(rec);
    const char* indicativos[] = {"EA5ABC", "EA5JKL", "EA7MNO", "EA1XYZ", "EA3QRS"};
    const int64_t grupos[] = {2145, 214, 21469};
    double ts = 1709640000 - 2 * 86400;
    for (int i = 0; i < 60; ++i) {
        // Steps of 1200 + (i*37) % 900 seconds, so 20 to 35 minutes apart; for example, i=1 adds
        // 1237 and i=25 adds 1200 + 925 % 900 = 1225.
        ts += 1200 + (i * 37) % 900;
        Escuchado e;
        e.gssi = grupos[i % 3];
        e.source = 2145101 + i % 5;
        e.callsign = indicativos[i % 5];
        e.seconds = 2 + (i * 7) % 25;
        e.ts = ts;
        const auto t = platform::hora_local(std::chrono::system_clock::from_time_t(static_cast<std::time_t>(ts)));
        // Every fourth entry (i = 3, 7, 11…) is left unrecorded, with no archivo.
        if (i % 4 != 3) {
            const fs::path archivo = Grabadora::ruta_para(rec, t, e.gssi, e.source);
            // Entry 50 keeps its path in the log but gets no file, so it is the one gone
            // recording.
            if (i != 50) {
                fs::create_directories(archivo.parent_path());
                WavWriter w;
                // 16000 zero samples at 8000 Hz mono make two seconds of silence.
                std::vector<int16_t> pcm(8000 * 2);
                if (w.open(archivo, 1, 16, 8000)) {
                    w.write(std::span<const int16_t>(pcm));
                    w.close();
                }
            }
            e.archivo = platform::ruta_utf8(archivo);
        }
        r.anota_recepcion(e, i == 57);
        // An SDS goes with entries 1, 6, 11…; odd ones are received from the unit with its
        // callsign, and even ones are sent to group 2145 with none.
        if (i % 5 == 1) {
            RegistroSds s;
            s.in = i % 2 == 1;
            s.issi = s.in ? e.source : 2145;
            s.group = !s.in;
            s.callsign = s.in ? e.callsign : std::nullopt;
            s.text = s.in ? "Llegamos a Peñíscola, todo sin novedad. Seguimos por la costa hacia el norte."
                          : "Atención a todas las estaciones: prueba de red a las 21:00";
            r.anota_sds(s, t);
        }
    }
    // A line a power loss cut short.
    for (const auto& d : fs::directory_iterator(rec)) {
        std::ofstream(d.path() / RegistroDiario::NOMBRE, std::ios::app | std::ios::binary) << "{\"tipo\": \"rx\", \"ho";
        break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir tmp;
    fs::path carpeta = platform::ruta_de_utf8(tmp.path().toStdString()) / "grabaciones";
    QStringList tam;
    bool propia = false;
    // An argument like 800x600 sets the size; any other is taken as the folder and skips the
    // sample; later arguments override earlier ones.
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (QRegularExpression(QStringLiteral("^\\d+x\\d+$")).match(a).hasMatch()) {
            tam = a.split(QLatin1Char('x'));
        } else {
            carpeta = platform::ruta_de_utf8(a.toStdString());
            propia = true;
        }
    }
    if (!propia) muestra(carpeta);

    // Shared, so reproduce, para and estado still see one state after the link is moved into the
    // window.
    auto estado = std::make_shared<EstadoRepeticion>();
    EnlaceGrabaciones e;
    e.carpeta = carpeta;
    e.nombre_grupo = [](int64_t g) {
        return g == 2145 ? std::string("Levante") : g == 214 ? std::string("Nacional EA") : std::string();
    };
    e.nombre_unidad = [](int64_t i, const std::optional<std::string>&) {
        return i == 2145102 ? std::string("Jaime") : std::string();
    };
    // Returning nullptr accepts the replay; progress stays at the seek point, since nothing here
    // advances it.
    e.reproduce = [estado](const std::string& a, double desde) -> const char* {
        estado->archivo = a;
        estado->activa = true;
        estado->progreso = desde;
        return nullptr;
    };
    e.para = [estado] { estado->activa = false; };
    e.estado = [estado] { return *estado; };
    QWidget* v = ventana_grabaciones(nullptr, std::move(e));
    // The size is applied only when a WxH argument was given.
    if (tam.size() == 2) v->resize(tam[0].toInt(), tam[1].toInt());
    v->move(10, 10);
    return app.exec();
}
