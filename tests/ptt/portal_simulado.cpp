// A stand-in for the desktop's global-shortcuts portal on a private session
// bus: it owns org.freedesktop.portal.Desktop and serves
// org.freedesktop.portal.GlobalShortcuts at /org/freedesktop/portal/desktop
// as the desktop does (Request objects answered with a Response signal,
// Session objects that may be closed from either side). The test drives it
// with one JSON command a line on standard input and reads what the client
// asked as JSON lines on standard output.
//
//   portal_simulado --bus ADDRESS [--version N] [--sin-interfaz] [--cancela]
//                   [--disparo TEXT]
//
// --sin-interfaz: the name and object are there, the interface is not.
// --cancela: every BindShortcuts is answered "cancelled by the user".
// --disparo: what the "desktop" binds the shortcut to (its trigger
//   description); by default the preferred trigger asked for.
//
// Commands: {"cmd":"pulsa"} and {"cmd":"suelta"} (Activated and Deactivated of
// the last session, shortcut "ptt"; "sesion" and "id" override them),
// {"cmd":"cambia","disparo":"F10"} (ShortcutsChanged), {"cmd":"cierra"} (the
// portal closes the last session), {"cmd":"salir"}.
// Events: {"evento":"listo"}, then one per method call, named after it.

#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// Path of the portal object and prefix of every request and session path.
constexpr const char* RUTA = "/org/freedesktop/portal/desktop";
constexpr const char* INTERFAZ = "org.freedesktop.portal.GlobalShortcuts";

// All state of the portal, handed as userdata to every handler and touched only from the loop in
// main.
struct Portal {
    sd_bus* bus = nullptr;
    // Read by the version property; below 2, ConfigureShortcuts answers as an unknown method.
    uint32_t version = 2;
    bool cancela = false;
    std::string disparo;  // empty: the preferred trigger
    // Target of commands that name no "sesion"; set by each CreateSession and not cleared when
    // that session closes.
    std::string ultima_sesion;
    // Session path to the slot that registers its Session object; unreffing the slot removes the
    // object.
    std::map<std::string, sd_bus_slot*> sesiones;
    // Shortcuts bound per session: id -> (description, trigger).
    std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>> atajos;
    // One counter feeds both generated tokens (t1, t2…) and the timestamps of Activated and
    // Deactivated, so both only grow.
    uint64_t marca = 0;
};

void emite(const Json& j) {
    // std::endl flushes, so the test sees each one-line event at once.
    std::cout << j.dump() << std::endl;
}

// ":1.7" as it goes into paths.
std::string remitente(sd_bus_message* m) {
    // Drops the leading ':' of the unique name and turns dots into underscores, so ":1.7" becomes
    // "1_7"; a message with no sender gives an empty string.
    std::string s = sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) + 1 : "";
    for (char& c : s)
        if (c == '.') c = '_';
    return s;
}

// Reads an a{sv} of string values; other values are skipped.
std::map<std::string, std::string> lee_opciones(sd_bus_message* m) {
    std::map<std::string, std::string> r;
    // Returns an empty map if the next item is not an a{sv}; a key seen twice keeps its last
    // value.
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return r;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* k = nullptr;
        sd_bus_message_read(m, "s", &k);
        const char* contenido = nullptr;
        char tipo = 0;
        sd_bus_message_peek_type(m, &tipo, &contenido);
        // On a variant, peek_type yields the contents signature, so only values whose signature is
        // exactly "s" are read.
        if (contenido && std::strcmp(contenido, "s") == 0) {
            const char* v = nullptr;
            sd_bus_message_read(m, "v", "s", &v);
            r[k] = v ? v : "";
        } else {
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return r;
}

int append_atajos(sd_bus_message* s,
                  const std::map<std::string, std::pair<std::string, std::string>>& atajos) {
    // Each step runs only while no earlier one failed, and the first negative result is returned;
    // an empty map gives an empty array.
    int r = sd_bus_message_open_container(s, 'a', "(sa{sv})");
    for (const auto& [id, a] : atajos) {
        if (r >= 0) r = sd_bus_message_open_container(s, 'r', "sa{sv}");
        if (r >= 0) r = sd_bus_message_append(s, "s", id.c_str());
        if (r >= 0)
            r = sd_bus_message_append(s, "a{sv}", 2, "description", "s", a.first.c_str(),
                                      "trigger_description", "s", a.second.c_str());
        if (r >= 0) r = sd_bus_message_close_container(s);
    }
    if (r >= 0) r = sd_bus_message_close_container(s);
    return r;
}

// The Response of a request, with the session handle or the shortcuts.
void responde(Portal& p, const std::string& ruta, uint32_t codigo, const std::string& sesion,
              const std::map<std::string, std::pair<std::string, std::string>>* atajos) {
    sd_bus_message* s = nullptr;
    // Sent from the request's own path as Request.Response; code 0 is success, and 1 is what
    // --cancela sends.
    int r = sd_bus_message_new_signal(p.bus, &s, ruta.c_str(), "org.freedesktop.portal.Request", "Response");
    if (r >= 0) r = sd_bus_message_append(s, "u", codigo);
    if (r >= 0) r = sd_bus_message_open_container(s, 'a', "{sv}");
    // The session handle is added only when one is given.
    if (r >= 0 && !sesion.empty())
        r = sd_bus_message_append(s, "{sv}", "session_handle", "s", sesion.c_str());
    if (r >= 0 && atajos) {
        // The shortcuts go in as the dict entry "shortcuts" holding a variant of a(sa{sv}); the
        // containers are closed in reverse order of opening.
        r = sd_bus_message_open_container(s, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(s, "s", "shortcuts");
        if (r >= 0) r = sd_bus_message_open_container(s, 'v', "a(sa{sv})");
        if (r >= 0) r = append_atajos(s, *atajos);
        if (r >= 0) r = sd_bus_message_close_container(s);
        if (r >= 0) r = sd_bus_message_close_container(s);
    }
    if (r >= 0) r = sd_bus_message_close_container(s);
    // A message that failed to build is not sent; it is freed either way.
    if (r >= 0) sd_bus_send(p.bus, s, nullptr);
    sd_bus_message_unref(s);
}

std::string ficha(Portal& p, const std::map<std::string, std::string>& opciones, const char* clave) {
    auto it = opciones.find(clave);
    // A token given by the client is used as is; otherwise "t" plus the next `marca`, e.g. t1,
    // then t2.
    return it != opciones.end() ? it->second : "t" + std::to_string(++p.marca);
}

int cierra_sesion(sd_bus_message* m, void* yo, sd_bus_error*) {
    auto& p = *static_cast<Portal*>(yo);
    const std::string ruta = sd_bus_message_get_path(m);
    emite({{"evento", "Close"}, {"sesion", ruta}});
    if (auto it = p.sesiones.find(ruta); it != p.sesiones.end()) {
        // Releasing the slot removes the Session object; shortcuts stored for the session in
        // `atajos` are kept.
        sd_bus_slot_unref(it->second);
        p.sesiones.erase(it);
    }
    return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable VTABLA_SESION[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Close", "", "", cierra_sesion, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Closed", "a{sv}", 0),
    SD_BUS_VTABLE_END,
};

int crea_sesion(sd_bus_message* m, void* yo, sd_bus_error*) {
    auto& p = *static_cast<Portal*>(yo);
    const auto opciones = lee_opciones(m);
    const std::string quien = remitente(m);
    // Paths follow RUTA/request/SENDER/TOKEN and RUTA/session/SENDER/TOKEN; for sender ":1.7" with
    // no tokens and `marca` at 0, that gives …/request/1_7/t1 and …/session/1_7/t2.
    const std::string handle =
        std::string(RUTA) + "/request/" + quien + "/" + ficha(p, opciones, "handle_token");
    const std::string sesion =
        std::string(RUTA) + "/session/" + quien + "/" + ficha(p, opciones, "session_handle_token");
    sd_bus_slot* ranura = nullptr;
    // The Session object exists before the reply, so the client can call Close as soon as it has
    // the handle.
    sd_bus_add_object_vtable(p.bus, &ranura, sesion.c_str(), "org.freedesktop.portal.Session", VTABLA_SESION,
                             &p);
    p.sesiones[sesion] = ranura;
    p.ultima_sesion = sesion;
    emite({{"evento", "CreateSession"}, {"handle", handle}, {"sesion", sesion}});
    // The method reply goes out before the Response, so the client learns the request path first.
    const int r = sd_bus_reply_method_return(m, "o", handle.c_str());
    responde(p, handle, 0, sesion, nullptr);
    return r;
}

int enlaza(sd_bus_message* m, void* yo, sd_bus_error* error) {
    auto& p = *static_cast<Portal*>(yo);
    const char* sesion = nullptr;
    sd_bus_message_read(m, "o", &sesion);
    // Only sessions still registered are accepted; a closed or unknown path gets InvalidArgs.
    if (!sesion || !p.sesiones.count(sesion))
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such session");
    Json pedidos = Json::array();
    std::map<std::string, std::pair<std::string, std::string>> atajos;
    sd_bus_message_enter_container(m, 'a', "(sa{sv})");
    while (sd_bus_message_enter_container(m, 'r', "sa{sv}") > 0) {
        const char* id = nullptr;
        sd_bus_message_read(m, "s", &id);
        const auto o = lee_opciones(m);
        sd_bus_message_exit_container(m);
        // Missing keys become empty strings; preferred_trigger is echoed in the event only when
        // the client sent it.
        const auto d = o.count("description") ? o.at("description") : "";
        const auto t = o.count("preferred_trigger") ? o.at("preferred_trigger") : "";
        Json j = {{"id", id}, {"description", d}};
        if (o.count("preferred_trigger")) j["preferred_trigger"] = t;
        pedidos.push_back(j);
        // The bound trigger is --disparo when set, else the preferred one; a repeated id keeps the
        // last entry.
        atajos[id] = {d, p.disparo.empty() ? t : p.disparo};
    }
    sd_bus_message_exit_container(m);
    const char* padre = nullptr;
    sd_bus_message_read(m, "s", &padre);
    const auto opciones = lee_opciones(m);
    const std::string handle =
        std::string(RUTA) + "/request/" + remitente(m) + "/" + ficha(p, opciones, "handle_token");
    emite({{"evento", "BindShortcuts"}, {"sesion", sesion}, {"handle", handle}, {"atajos", pedidos}});
    const int r = sd_bus_reply_method_return(m, "o", handle.c_str());
    // With --cancela nothing is stored, so ListShortcuts for the session returns whatever an
    // earlier bind left, or nothing.
    if (p.cancela) {
        responde(p, handle, 1, {}, nullptr);
    } else {
        // Replaces the session's shortcuts rather than merging with earlier binds.
        p.atajos[sesion] = atajos;
        responde(p, handle, 0, {}, &p.atajos[sesion]);
    }
    return r;
}

int lista(sd_bus_message* m, void* yo, sd_bus_error*) {
    auto& p = *static_cast<Portal*>(yo);
    const char* sesion = nullptr;
    sd_bus_message_read(m, "o", &sesion);
    const auto opciones = lee_opciones(m);
    const std::string handle =
        std::string(RUTA) + "/request/" + remitente(m) + "/" + ficha(p, opciones, "handle_token");
    emite({{"evento", "ListShortcuts"}, {"sesion", sesion ? sesion : ""}});
    const int r = sd_bus_reply_method_return(m, "o", handle.c_str());
    // operator[] creates an empty entry for a session that never bound anything, so its Response
    // carries an empty list.
    responde(p, handle, 0, {}, &p.atajos[sesion ? sesion : ""]);
    return r;
}

int configura(sd_bus_message* m, void* yo, sd_bus_error* error) {
    auto& p = *static_cast<Portal*>(yo);
    // Behaves as a version 1 portal, which lacks this method.
    if (p.version < 2) return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_METHOD, "version 1");
    const char* sesion = nullptr;
    sd_bus_message_read(m, "o", &sesion);
    // The parent window and options are not read.
    emite({{"evento", "ConfigureShortcuts"}, {"sesion", sesion ? sesion : ""}});
    return sd_bus_reply_method_return(m, "");
}

int version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* yo, sd_bus_error*) {
    return sd_bus_message_append(reply, "u", static_cast<Portal*>(yo)->version);
}

// Method signatures follow the GlobalShortcuts interface; the signals are declared here and
// emitted from orden.
const sd_bus_vtable VTABLA[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("version", "u", version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("CreateSession", "a{sv}", "o", crea_sesion, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("BindShortcuts", "oa(sa{sv})sa{sv}", "o", enlaza, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ListShortcuts", "oa{sv}", "o", lista, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ConfigureShortcuts", "osa{sv}", "", configura, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Activated", "osta{sv}", 0),
    SD_BUS_SIGNAL("Deactivated", "osta{sv}", 0),
    SD_BUS_SIGNAL("ShortcutsChanged", "oa(sa{sv})", 0),
    SD_BUS_VTABLE_END,
};

// Another portal interface, for a desktop whose portal lacks this one.
const sd_bus_vtable VTABLA_OTRA[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("version", "u", version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

void orden(Portal& p, const Json& o) {
    const std::string cmd = o.value("cmd", "");
    // Commands act on "sesion" when given, else on the last created session, even one already
    // closed.
    const std::string sesion = o.value("sesion", p.ultima_sesion);
    if (cmd == "pulsa" || cmd == "suelta") {
        const std::string id = o.value("id", "ptt");
        sd_bus_emit_signal(p.bus, RUTA, INTERFAZ, cmd == "pulsa" ? "Activated" : "Deactivated", "osta{sv}",
                           sesion.c_str(), id.c_str(), ++p.marca * 10, 0);
        emite({{"evento", cmd}, {"sesion", sesion}, {"id", id}});
    } else if (cmd == "cambia") {
        auto& atajos = p.atajos[sesion];
        // Every shortcut of the session gets the new trigger, an empty one without "disparo"; an
        // unknown session yields an empty list.
        for (auto& [id, a] : atajos) a.second = o.value("disparo", "");
        sd_bus_message* s = nullptr;
        int r = sd_bus_message_new_signal(p.bus, &s, RUTA, INTERFAZ, "ShortcutsChanged");
        if (r >= 0) r = sd_bus_message_append(s, "o", sesion.c_str());
        if (r >= 0) r = append_atajos(s, atajos);
        if (r >= 0) sd_bus_send(p.bus, s, nullptr);
        sd_bus_message_unref(s);
        emite({{"evento", "cambia"}, {"sesion", sesion}});
    } else if (cmd == "cierra") {
        // Portal-side close: Closed is emitted from the session path before the object goes away,
        // even for a session not in `sesiones`.
        sd_bus_emit_signal(p.bus, sesion.c_str(), "org.freedesktop.portal.Session", "Closed", "a{sv}", 0);
        if (auto it = p.sesiones.find(sesion); it != p.sesiones.end()) {
            sd_bus_slot_unref(it->second);
            p.sesiones.erase(it);
        }
        emite({{"evento", "cierra"}, {"sesion", sesion}});
    }
}

}  // namespace

int main(int argc, char** argv) {
    Portal p;
    std::string direccion;
    bool sin_interfaz = false;
    // Unknown arguments, and value options with nothing after them, are ignored; std::stoul throws
    // on a non-numeric version.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--bus" && i + 1 < argc)
            direccion = argv[++i];
        else if (a == "--version" && i + 1 < argc)
            p.version = static_cast<uint32_t>(std::stoul(argv[++i]));
        else if (a == "--disparo" && i + 1 < argc)
            p.disparo = argv[++i];
        else if (a == "--sin-interfaz")
            sin_interfaz = true;
        else if (a == "--cancela")
            p.cancela = true;
    }
    // Marking the connection as a bus client makes it do the Hello handshake, without which it
    // cannot own a name.
    if (sd_bus_new(&p.bus) < 0 || sd_bus_set_address(p.bus, direccion.c_str()) < 0 ||
        sd_bus_set_bus_client(p.bus, 1) < 0 || sd_bus_start(p.bus) < 0) {
        std::cerr << "no se pudo entrar en el bus " << direccion << "\n";
        return 1;
    }
    // --sin-interfaz registers only a Settings interface carrying a version property, so the name
    // and path exist but GlobalShortcuts does not.
    if (sin_interfaz)
        sd_bus_add_object_vtable(p.bus, nullptr, RUTA, "org.freedesktop.portal.Settings", VTABLA_OTRA, &p);
    else
        sd_bus_add_object_vtable(p.bus, nullptr, RUTA, INTERFAZ, VTABLA, &p);
    // Flags 0 means no queueing or replacement, so a name already owned fails at once.
    if (sd_bus_request_name(p.bus, "org.freedesktop.portal.Desktop", 0) < 0) {
        std::cerr << "el nombre del portal ya tiene dueño\n";
        return 1;
    }
    // Printed only once the name is held; PortalSimulado waits for this line.
    emite({{"evento", "listo"}});

    std::string pendiente;
    bool fin = false;
    while (!fin) {
        // Handles every pending bus message and flushes outgoing ones before blocking, since poll
        // only wakes on new activity.
        while (sd_bus_process(p.bus, nullptr) > 0) {
        }
        sd_bus_flush(p.bus);
        pollfd f[2] = {{sd_bus_get_fd(p.bus), static_cast<short>(sd_bus_get_events(p.bus)), 0},
                       {STDIN_FILENO, POLLIN, 0}};
        // -1 waits with no limit; a failed poll, e.g. interrupted by a signal, just retries.
        if (poll(f, 2, -1) < 0) continue;
        // POLLHUP counts too, so a closed stdin reads 0 and ends the loop.
        if (f[1].revents & (POLLIN | POLLHUP)) {
            char buf[4096];
            const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                fin = true;
                continue;
            }
            pendiente.append(buf, static_cast<size_t>(n));
            // A command may span several reads; only whole lines are parsed and the rest waits in
            // `pendiente`.
            for (size_t salto; (salto = pendiente.find('\n')) != std::string::npos;) {
                const Json o = Json::parse(pendiente.substr(0, salto), nullptr, false);
                pendiente.erase(0, salto + 1);
                // Lines that are not a JSON object, malformed ones included, are skipped.
                if (!o.is_object()) continue;
                if (o.value("cmd", "") == "salir")
                    fin = true;
                else
                    orden(p, o);
            }
        }
    }
    // Session slots still held are released before the bus is flushed and closed.
    for (auto& [ruta, ranura] : p.sesiones) sd_bus_slot_unref(ranura);
    sd_bus_flush_close_unref(p.bus);
    return 0;
}
