#pragma once

// Retention of the recordings for a station that runs unattended: the day
// folders of the recordings folder go, oldest first, once they are older than
// a number of days, and while all of them together hold more than a number of
// bytes.
//
// Only day folders are ever removed: real folders (a symbolic link never
// counts) directly inside the recordings folder whose name is a date,
// YYYYMMDD. Whatever else lives there, and the rest of the data folder, is
// never looked at. Links inside a day folder are removed as links; nothing
// is followed out of it. The recordings folder itself is used as it is found,
// a link to another disk included, as the recorder uses it.
//
// The age rule trusts the clock only as far as it can be checked: nothing
// goes by age while the clock is behind the newest day folder, nor when the
// age rule would take most of the recordings at once (more than half of the
// day folders, holding more than half of the bytes), as after a clock that
// jumped forward. Those folders are reported as held back; the size rule,
// which needs no clock, still takes what it must.
//
// Threads: a plain function, run on a worker by the monitor; `en_uso` is
// called on that worker.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace corvane {

struct Conservacion {
    // A day folder dated more than this many days before today goes: with 30,
    // on 1 March the folders up to 29 January go and 30 January stays, so
    // every recording is kept at least 30 whole days.
    std::optional<int64_t> dias;
    // While the day folders hold more than this many bytes (the sizes of
    // their files), the oldest go. Today's folder always stays.
    std::optional<uint64_t> bytes;

    bool activa() const { return dias.has_value() || bytes.has_value(); }
};

struct ResultadoConservacion {
    std::vector<std::string> borradas;  // day folders removed, oldest first
    // What went: what they held, and what went of a folder whose removal
    // failed part-way.
    uint64_t bytes_borrados = 0;
    // What the day folders left hold, when the size limit had them counted.
    std::optional<uint64_t> bytes_quedan;
    // Day folders old enough to go that the age rule kept, oldest first, and
    // why (Spanish); empty when it kept none.
    std::vector<std::string> retenidas;
    std::string motivo_retencion;
    std::vector<std::string> errores;  // Spanish, one per folder that could not be read or removed
};

// The date a day folder's name stands for: eight digits that make a real
// date. Nothing for any other name.
std::optional<std::chrono::year_month_day> fecha_de_carpeta(std::string_view nombre);

// Removes one file, link or empty folder (std::filesystem::remove by
// default; tests put a failing one in its place).
using QuitaEntrada = std::function<void(const std::filesystem::path&, std::error_code&)>;

// Applies `c` to the day folders of `grabaciones` on the day `hoy`: first
// the age, then the size. `en_uso`, asked just before a folder is removed,
// keeps the folders it answers true for (the folder of a recording being
// written). `parar`, when set, stops the work before the next folder. A
// missing recordings folder is nothing to do. A day folder is removed entry
// by entry through `quita`, its contents first.
ResultadoConservacion aplica_conservacion(const std::filesystem::path& grabaciones, const Conservacion& c,
                                          std::chrono::year_month_day hoy,
                                          const std::function<bool(const std::string&)>& en_uso = {},
                                          const std::atomic<bool>* parar = nullptr,
                                          const QuitaEntrada& quita = {});

}  // namespace corvane
