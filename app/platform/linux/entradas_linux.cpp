/*
 * Reads the kernel's input device list and turns it into blocks, one per device with an event
 * node. listar_entradas pairs those blocks with the stable links in /dev/input/by-id. It keeps
 * only devices that report key events, and points each one at its by-id link when one exists.
 * nombre_de resolves a path to its event node and looks up the name the kernel gives that device.
 */
#include "platform/linux/entradas_linux.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/entradas.h"

namespace corvane::platform {

namespace entradas {

namespace {

namespace fs = std::filesystem;

constexpr const char* LISTA = "/proc/bus/input/devices";
constexpr const char* POR_ID = "/dev/input/by-id";

// Accepts "event" followed by one or more digits and nothing else: "event3" and "event12" pass,
// while "event" and "eventx" fail.
bool es_evento(std::string_view s) {
    return s.size() > 5 && s.substr(0, 5) == "event" &&
           std::all_of(s.begin() + 5, s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value of `clave=` among the blank-separated words of `linea`.
std::string valor(std::string_view linea, std::string_view clave) {
    std::istringstream s{std::string(linea)};
    // The key must be followed directly by '=': with key "Bus", the word "Bus=0003" gives "0003",
    // but "Bust=1" is skipped. The first match wins, and no match gives an empty string.
    for (std::string palabra; s >> palabra;)
        if (palabra.size() > clave.size() && palabra.compare(0, clave.size(), clave) == 0 &&
            palabra[clave.size()] == '=')
            return palabra.substr(clave.size() + 1);
    return {};
}

// At most 16 hex digits, so the EV mask always fits the 64-bit std::stoull below. An empty value
// fails.
bool hexadecimal(const std::string& s) {
    return !s.empty() && s.size() <= 16 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// A missing or unreadable file gives an empty string, and parsea turns that into an empty list.
std::string leer(const char* ruta) {
    std::ifstream f(ruta);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

std::vector<Bloque> parsea(std::string_view texto) {
    std::vector<Bloque> r;
    Bloque b;
    // A block is kept only when an H: line gave it an event node. b is reset either way, so no
    // field carries over into the next block.
    auto cierra = [&] {
        if (!b.evento.empty()) r.push_back(std::move(b));
        b = Bloque{};
    };
    size_t inicio = 0;
    // The <= also handles text after the last newline. A trailing newline only adds an empty line,
    // which closes a block that is already closed.
    while (inicio <= texto.size()) {
        size_t fin = texto.find('\n', inicio);
        if (fin == std::string_view::npos) fin = texto.size();
        const std::string_view linea = texto.substr(inicio, fin - inicio);
        inicio = fin + 1;
        if (linea.empty()) {
            cierra();
            continue;
        }
        // Each line has the form "X: …": a tag letter, a colon, then the rest from index 2.
        if (linea.size() < 3 || linea[1] != ':') continue;
        const std::string_view resto = linea.substr(2);
        switch (linea[0]) {
            case 'I': {
                const std::string v = valor(resto, "Vendor"), p = valor(resto, "Product"), bus = valor(resto, "Bus");
                // Vendor and product are kept only as a pair, so a block never has one without the
                // other.
                if (hexadecimal(v) && hexadecimal(p)) {
                    b.vendedor = v;
                    b.producto = p;
                }
                if (hexadecimal(bus)) b.bus = bus;
                break;
            }
            case 'N': {
                // The name lies between the first and last quotes, so quotes inside it survive.
                const size_t a = resto.find('"'), z = resto.rfind('"');
                if (a != std::string_view::npos && z > a)
                    b.nombre = std::string(resto.substr(a + 1, z - a - 1));
                break;
            }
            case 'H': {
                std::istringstream s{std::string(resto)};
                for (std::string palabra; s >> palabra;) {
                    // Only the first word carries the "Handlers=" prefix. If several eventN words
                    // appear, the last one is kept.
                    if (palabra.rfind("Handlers=", 0) == 0) palabra.erase(0, 9);
                    if (es_evento(palabra)) b.evento = palabra;
                }
                break;
            }
            case 'B': {
                const std::string ev = valor(resto, "EV");
                // Bit 1 of the EV mask is EV_KEY: EV=120013 sets it, EV=5 (binary 0101) does not.
                if (hexadecimal(ev)) b.teclas = (std::stoull(ev, nullptr, 16) & 0x2) != 0;
                break;
            }
            default:
                break;
        }
    }
    // Closes the last block when the text does not end with an empty line.
    cierra();
    return r;
}

std::string nombre_de(const std::string& ruta) {
    std::error_code ec;
    // canonical turns a by-id link into its eventN node. If that fails, for example because the
    // device is unplugged, the path's own last part is matched instead.
    const fs::path real = fs::canonical(ruta, ec);
    const std::string evento = (ec ? fs::path(ruta) : real).filename().string();
    for (const Bloque& b : parsea(leer(LISTA)))
        if (b.evento == evento && !b.nombre.empty()) return b.nombre;
    return fs::path(ruta).filename().string();
}

}  // namespace entradas

// Unconditionally true on this platform.
bool lee_entradas() {
    return true;
}

std::vector<DispositivoEntrada> listar_entradas() {
    namespace fs = std::filesystem;
    // The stable names of the event nodes; an interface's own link
    // ("…-if01-event-kbd") names another node, not the same one twice.
    std::map<std::string, std::string> por_evento;
    std::error_code ec;
    // A missing by-id folder leaves the map empty. Errors end the walk instead of throwing.
    for (fs::directory_iterator it(entradas::POR_ID, ec), fin; !ec && it != fin; it.increment(ec)) {
        std::error_code e2;
        const fs::path destino = fs::read_symlink(it->path(), e2);
        if (e2) continue;
        // Only the link target's last part is used, so relative targets such as ../event3 also
        // match.
        const std::string evento = destino.filename().string();
        if (!entradas::es_evento(evento)) continue;
        auto [pos, nuevo] = por_evento.emplace(evento, it->path().string());
        // When several links point to one node, the alphabetically smallest is kept, so the result
        // does not depend on directory order.
        if (!nuevo && it->path().string() < pos->second) pos->second = it->path().string();
    }

    std::vector<DispositivoEntrada> r;
    for (const entradas::Bloque& b : entradas::parsea(entradas::leer(entradas::LISTA))) {
        if (!b.teclas) continue;
        DispositivoEntrada d;
        auto id = por_evento.find(b.evento);
        // A device without a stable link falls back to its plain /dev/input/eventN path.
        d.ruta = id != por_evento.end() ? id->second : "/dev/input/" + b.evento;
        d.nombre = b.nombre.empty() ? b.evento : b.nombre;
        // This reflects permissions at listing time only; a udev rule or a group change can grant
        // access later.
        d.legible = access(d.ruta.c_str(), R_OK) == 0;
        d.vendedor = b.vendedor;
        d.producto = b.producto;
        d.usb = b.bus == "0003";
        r.push_back(std::move(d));
    }
    // A stable sort keeps the kernel's order among devices that share a name.
    std::stable_sort(r.begin(), r.end(), [](const auto& a, const auto& b) { return a.nombre < b.nombre; });
    return r;
}

}  // namespace corvane::platform
