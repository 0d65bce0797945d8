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
    uint64_t bytes_borrados = 0;        // what they held
    // What the day folders left hold, when the size limit had them counted.
    std::optional<uint64_t> bytes_quedan;
    std::vector<std::string> errores;  // Spanish, one per folder that could not be read or removed
};

// The date a day folder's name stands for: eight digits that make a real
// date. Nothing for any other name.
std::optional<std::chrono::year_month_day> fecha_de_carpeta(std::string_view nombre);

// Applies `c` to the day folders of `grabaciones` on the day `hoy`: first
// the age, then the size. `en_uso`, asked just before a folder is removed,
// keeps the folders it answers true for (the folder of a recording being
// written). `parar`, when set, stops the work before the next folder. A
// missing recordings folder is nothing to do.
ResultadoConservacion aplica_conservacion(const std::filesystem::path& grabaciones, const Conservacion& c,
                                          std::chrono::year_month_day hoy,
                                          const std::function<bool(const std::string&)>& en_uso = {},
                                          const std::atomic<bool>* parar = nullptr);

}  // namespace corvane
