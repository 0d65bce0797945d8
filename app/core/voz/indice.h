#pragma once

// The daily call log read back (core/voz/registro_diario.h writes it): the
// lines of every day folder as typed entries, newest first; the filter of the
// recordings window; the readable names and the copying of an export.
//
// A line that is not a whole JSON object of a known kind (cut by a power
// loss, edited by hand, from a newer program) is skipped and counted; the
// lines around it are read as usual. A recording named by a line is looked
// for only inside its own day folder: a name that is not a plain file name
// ("../x.wav", a folder) is kept as written but never joined to a path.
//
// Threads: plain functions. The readers and the export touch the disk and
// run on a worker; the filter and the names touch nothing and run anywhere.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/senalizacion/registros.h"

namespace corvane {

struct EntradaIndice {
    enum class Tipo { rx, sds };
    Tipo tipo = Tipo::rx;
    std::string dia;   // the day folder, YYYYMMDD
    std::string hora;  // local time of the line, HH:MM:SS
    std::size_t linea = 0;  // 0-based line number in its day's file

    // rx: the heard record; its `archivo` is the recording's full path
    // (UTF-8), absent when the reception was not recorded.
    Escuchado rx;
    bool cortada = false;
    // The name the line gave the recording (empty when none), as written.
    std::string nombre_archivo;
    // Whether the recording was on disk when the index was read (rx with a
    // file only).
    bool presente = false;

    // sds: the SDS record.
    RegistroSds sds;

    // The group and unit the entry is about (0 when none): for an SDS the
    // group of a group message sent, the other party otherwise.
    int64_t gssi() const;
    int64_t issi() const;
    const std::optional<std::string>& callsign() const;
    // Seconds since 1970 of the line's day and time, read as local time.
    double epoch() const;
};

struct LecturaIndice {
    std::vector<EntradaIndice> entradas;  // newest day first, and in a day the last line first
    std::size_t danadas = 0;               // lines skipped
    std::vector<std::string> dias;         // day folders read, newest first
};

// The recordings folder to read when the operator picks `elegida`: its
// `grabaciones` folder when it has one (a data folder, the console's or a
// station's), else the folder itself.
std::filesystem::path carpeta_de_grabaciones(const std::filesystem::path& elegida);

// Day folders with a log, newest first.
std::vector<std::string> dias_con_indice(const std::filesystem::path& grabaciones);

// One line of the day `dia`; nothing when it is damaged. `carpeta_dia` is
// joined to a recording's plain file name.
std::optional<EntradaIndice> lee_linea(std::string_view texto, const std::string& dia,
                                       const std::filesystem::path& carpeta_dia);

// Reads the day folders newest first. After each day `basta`, when given, may
// stop the reading (what was read so far is enough). `mira_archivos` looks
// whether each recording is on disk.
LecturaIndice lee_indice(const std::filesystem::path& grabaciones,
                         const std::function<bool(const LecturaIndice&)>& basta = {},
                         bool mira_archivos = true);

// Seconds since 1970 of a local day (YYYYMMDD) and time (HH:MM:SS); nothing
// when either is unreadable.
std::optional<double> epoch_local(std::string_view dia, std::string_view hora);

// ---------------------------------------------------------------- filter

struct FiltroIndice {
    std::string desde, hasta;  // YYYYMMDD, both included; empty: open
    std::string grupo;         // part of the GSSI or of the group's name
    std::string unidad;        // part of the ISSI, the callsign or the unit's name
    std::string texto;         // part of an SDS text; when set, only SDS pass
    bool vacio() const { return desde.empty() && hasta.empty() && grupo.empty() && unidad.empty() && texto.empty(); }
};

// A day typed by the operator: AAAA-MM-DD, AAAAMMDD or DD/MM/AAAA, a real
// date; nothing for anything else (a date half typed included).
std::optional<std::string> dia_de_texto(std::string_view texto);

// Whether the entry passes; the names are those the window shows for its
// group and unit. Texts compare as parts, blanks around them ignored, without
// regard to case or to the accents of Spanish letters.
bool pasa_filtro(const EntradaIndice& e, const FiltroIndice& f, std::string_view nombre_grupo,
                 std::string_view nombre_unidad);

// Lower case, Spanish accents dropped (á → a, ñ → n), for comparisons.
std::string pliega(std::string_view texto);

// ---------------------------------------------------------------- export

// One piece of a file name: ASCII letters and digits, Spanish letters without
// their accents, everything else a hyphen (never two in a row, none at the
// ends), at most `max` bytes; "x" when nothing is left.
std::string pieza_segura(std::string_view texto, std::size_t max = 32);

// 2024-03-05_10-15-02_Levante-214_EA2BCD.wav: date, time, group (its name and
// GSSI), the unit (callsign, else ISSI).
std::string nombre_exportado(const EntradaIndice& e, std::string_view nombre_grupo);

struct Exportable {
    std::filesystem::path origen;
    std::string nombre;  // from nombre_exportado
};

struct ResultadoExporta {
    std::vector<std::filesystem::path> escritos;
    std::vector<std::string> fallos;  // Spanish, one per file not written
};

// Copies each recording into `destino` under its name; a name taken (by a
// file already there or by another of the list) gets _2, _3 … before ".wav".
// Nothing already in `destino` is replaced. A name that is not a plain file
// name is refused.
ResultadoExporta exporta(const std::vector<Exportable>& lista, const std::filesystem::path& destino);

}  // namespace corvane
