// The monitor's commands: one row each, with its --help line. A handler reads
// and checks every member before it acts.

#include <algorithm>

#include "monitor.h"
#include "platform/sistema.h"

namespace corvane::monitor {

namespace {

// Strips spaces, tabs, carriage returns and line breaks at both ends; a string made only of them
// becomes empty. " \tHola\n" gives a = 2 and b = 5, so substr(2, 4) is "Hola".
std::string recorta(const std::string& s) {
    const auto a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    const auto b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Position commands check this setting before exige_conexion. A monitor that is disconnected and
// lacks the permission therefore reports the permission.
void exige_permiso_gps(Monitor& m) {
    if (!m.cfg().audio.lee(ajuste::GPS_COMPARTIR))
        throw OrdenInvalida(
            "No está autorizado compartir la ubicación: actívalo en los ajustes de la consola "
            "(\"gps_compartir\": true en config.json)");
}

// For commands that take no members: an empty list of known members makes Miembros refuse any
// other member, as its header states. The temporary is discarded at once.
void sin_miembros(const Json& o) {
    Miembros(o, {});
}

// The file of a "wav" member, relative paths from the monitor's working folder.
std::optional<std::filesystem::path> archivo_wav(const Miembros& mi) {
    // No "wav" means the microphone is used. A "wav" that is only whitespace is refused, but a
    // non-blank one is turned into a path as written, untrimmed.
    auto t = mi.texto_opcional("wav");
    if (!t) return std::nullopt;
    if (recorta(*t).empty()) throw OrdenInvalida("«wav» está vacío");
    return platform::ruta_de_utf8(*t);
}

}  // namespace

// A function-local static, built once on first use. Every handler reads and checks its members
// before it calls the client, so a refused command sends nothing.
const std::vector<Monitor::Orden>& Monitor::ordenes() {
    static const std::vector<Orden> tabla = {
        {"conectar", R"({"cmd":"conectar"})", "conecta con el perfil seleccionado",
         [](Monitor& m, const Json& o) {
             sin_miembros(o);
             m.conectar();
         }},
        {"desconectar", R"({"cmd":"desconectar"})", "desconecta (no se reintenta hasta \"conectar\")",
         [](Monitor& m, const Json& o) {
             sin_miembros(o);
             m.desconectar();
         }},
        {"monitor", R"({"cmd":"monitor","tgs":[214,2145]})",
         "grupos (GSSI) que se escuchan; sin conexión se guardan para la próxima",
         [](Monitor& m, const Json& o) {
             // Each GSSI must be 1 to SSI_MAX. Repeats are dropped, keeping the first order, so
             // [214,2145,214] is sent as [214,2145]. There is no exige_conexion here: per its help
             // line, the list is kept for the next connection.
             auto tgs = Miembros(o, {"tgs"}).enteros("tgs", 1, SSI_MAX);
             std::vector<int64_t> unicos;
             for (int64_t g : tgs)
                 if (std::find(unicos.begin(), unicos.end(), g) == unicos.end()) unicos.push_back(g);
             m.cliente().send_monitor(std::move(unicos));
         }},
        {"scan_hang", R"({"cmd":"scan_hang","seg":8})",
         "segundos de espera del escáner (0-3600); vale también al reconectar, no se guarda",
         [](Monitor& m, const Json& o) {
             // seg runs from 0 to 3600.
             const int64_t seg = Miembros(o, {"seg"}).entero("seg", 0, SCAN_HANG_MAX);
             // In memory only: the client sends it again from here on every
             // reconnection; the user's settings file stays as it is.
             m.cfg().audio.pon(ajuste::SCAN_HANG, seg);
             // Only a connected client is told now; otherwise the stored value is what later
             // connections use.
             if (m.cliente().conectado()) m.cliente().set_scan_hang(seg);
         }},
        {"sds", R"({"cmd":"sds","dest":214002,"texto":"Hola","grupo":false})",
         "envía un SDS a una unidad (o a un grupo con \"grupo\": true)",
         [](Monitor& m, const Json& o) {
             // Members are checked first, then the trimmed text must be non-empty, then the
             // connection. A malformed SDS reports its member error even while offline. "grupo"
             // defaults to false.
             Miembros mi(o, {"dest", "texto", "grupo"});
             const int64_t dest = mi.entero("dest", 1, SSI_MAX);
             const std::string texto = recorta(mi.texto("texto"));
             const bool grupo = mi.booleano("grupo", false);
             if (texto.empty()) throw OrdenInvalida("«texto» está vacío");
             m.exige_conexion();
             m.cliente().send_sds(dest, texto, grupo);
         }},
        {"gps", R"({"cmd":"gps","lat":39.47,"lon":-0.38})",
         "publica la posición propia (exige \"gps_compartir\" en los ajustes)",
         [](Monitor& m, const Json& o) {
             Miembros mi(o, {"lat", "lon"});
             // Coordinates are range-checked before permission and connection, so a wrong value is
             // reported first.
             const double lat = mi.real("lat", -90, 90);
             const double lon = mi.real("lon", -180, 180);
             exige_permiso_gps(m);
             m.exige_conexion();
             m.cliente().send_gps(lat, lon);
         }},
        {"ubicar_ip", R"({"cmd":"ubicar_ip"})",
         "pide al servidor la posición por la dirección IP y la publica (exige \"gps_compartir\")",
         [](Monitor& m, const Json& o) {
             sin_miembros(o);
             exige_permiso_gps(m);
             m.exige_conexion();
             m.cliente().pedir_ubicacion_ip();
         }},
        {"emergencia", R"({"cmd":"emergencia","on":true,"tg":214})",
         "activa (en el grupo \"tg\", opcional) o cierra (\"on\": false) la alarma de emergencia",
         [](Monitor& m, const Json& o) {
             // "tg" is optional, 0 to SSI_MAX; when it is missing, 0 is passed. Closing needs no
             // connection; opening does.
             Miembros mi(o, {"on", "tg"});
             const bool on = mi.booleano("on");
             const int64_t tg = mi.entero_opcional("tg", 0, SSI_MAX).value_or(0);
             if (!on) {
                 m.cliente().emergencia_off();
                 return;
             }
             m.exige_conexion();
             m.cliente().emergencia_on(tg);
         }},
        {"llamar", R"({"cmd":"llamar","issi":214002,"half":false})",
         "llamada privada a una unidad (\"half\": true, semidúplex)",
         [](Monitor& m, const Json& o) {
             // "half" defaults to false. A second call is refused while the client's llamada is
             // not empty.
             Miembros mi(o, {"issi", "half"});
             const int64_t issi = mi.entero("issi", 1, SSI_MAX);
             const bool half = mi.booleano("half", false);
             m.exige_conexion();
             if (!m.cliente().llamada().vacia()) throw OrdenInvalida("ya hay una llamada en curso");
             m.cliente().call_start(issi, half);
         }},
        {"contestar", R"({"cmd":"contestar"})", "contesta la llamada entrante",
         [](Monitor& m, const Json& o) {
             sin_miembros(o);
             m.exige_conexion();
             // Only an incoming call that is not yet connected can be answered.
             const Llamada l = m.cliente().llamada();
             if (!l.entrante || l.conectada) throw OrdenInvalida("no hay ninguna llamada entrante");
             m.cliente().call_answer();
         }},
        {"colgar", R"({"cmd":"colgar"})", "cuelga la llamada privada",
         [](Monitor& m, const Json& o) {
             // Sent without a connection check or a call check.
             sin_miembros(o);
             m.cliente().call_hangup();
         }},
        {"ptt", R"({"cmd":"ptt","on":true,"tg":2145,"wav":"mensaje.wav"})",
         "transmite en el grupo \"tg\": con \"wav\", ese archivo (suelta solo al acabarlo); sin él, el "
         "micrófono hasta {\"cmd\":\"ptt\",\"on\":false}; \"forzar\": true, también sobre una recepción",
         [](Monitor& m, const Json& o) {
             // When "on" is false, calla runs and "tg", "wav" and "forzar" are not read; switching
             // on needs "tg" from 1 to SSI_MAX.
             Miembros mi(o, {"on", "tg", "wav", "forzar"});
             const bool on = mi.booleano("on");
             if (!on) {
                 m.calla(false);
                 return;
             }
             const int64_t tg = mi.entero("tg", 1, SSI_MAX);
             const auto wav = archivo_wav(mi);
             const bool forzar = mi.booleano("forzar", false);
             m.habla(false, tg, wav, forzar);
         }},
        {"floor", R"({"cmd":"floor","on":true,"wav":"mensaje.wav"})",
         "toma (o suelta, \"on\": false) el turno de palabra de la llamada semidúplex; \"wav\" como en ptt",
         [](Monitor& m, const Json& o) {
             // Unlike ptt, "wav" is read and checked even when switching off. The floor always
             // passes tg 0 and forzar false.
             Miembros mi(o, {"on", "wav"});
             const bool on = mi.booleano("on");
             const auto wav = archivo_wav(mi);
             if (on)
                 m.habla(true, 0, wav, false);
             else
                 m.calla(true);
         }},
        {"mute", R"({"cmd":"mute","on":true})", "silencia (o no) el altavoz; la voz se sigue grabando",
         [](Monitor& m, const Json& o) {
             // After the request, muted() is compared with it; a mismatch is reported as having no
             // open speaker.
             const bool on = Miembros(o, {"on"}).booleano("on");
             m.exige_conexion();
             m.cliente().set_mute(on);
             if (m.cliente().muted() != on) throw OrdenInvalida("no hay altavoz abierto");
         }},
        {"estado", R"({"cmd":"estado"})", "escribe {\"estado\": {...}} con el estado del cliente",
         [](Monitor& m, const Json& o) {
             // imprime_estado writes the pending events before the state line.
             sin_miembros(o);
             m.imprime_estado();
         }},
        {"salir", R"({"cmd":"salir"})", "desconecta y termina",
         [](Monitor& m, const Json& o) {
             sin_miembros(o);
             // Only sets the flag; ejecuta returns false from the next call on.
             m.pide_fin();
         }},
    };
    return tabla;
}

std::string Monitor::ayuda_ordenes() {
    std::string r;
    // Two lines per row: the JSON example indented by two spaces, then its help text indented by
    // six.
    for (const Orden& o : ordenes()) r += std::string("  ") + o.ejemplo + "\n      " + o.ayuda + "\n";
    return r;
}

}  // namespace corvane::monitor
