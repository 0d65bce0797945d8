#pragma once

// The daily call log beside the recordings: <recordings>/<YYYYMMDD>/registro.jsonl,
// one JSON object per line (UTF-8, members in a fixed order), one line per
// finished reception and one per SDS, appended as they happen. A reception's
// line goes to the folder of its recording, so the two stay together (and go
// together when old folders are removed); one that was not recorded goes to
// the local date of its start, an SDS to the local date of its arrival.
//
//   {"tipo": "rx", "hora": "10:15:02", "gssi": …, "source": …, "callsign": …,
//    "name": …, "flag": …, "archivo": "101502_214_214002.wav", "seconds": …, "ts": …}
//   {"tipo": "sds", "hora": "10:16:40", "in": …, "issi": …, "callsign": …,
//    "text": …, "group": …, "ts": …, "ok": …}
//
// The fields after "hora" are those of the heard record and the SDS record
// (core/senalizacion/registros.h); "hora" is local time; "archivo" is the name of the
// recording in the same folder, null when there is none. A reception cut
// short by the end of the connection (or of the program) has no heard record;
// its line carries "cortada": true at the end.
//
// Threads: not thread-safe; the monitor writes from its event loop only.

#include <filesystem>
#include <string>

#include "core/comun/json_util.h"
#include "core/senalizacion/registros.h"
#include "platform/hora.h"

namespace corvane {

class RegistroDiario {
public:
    static constexpr const char* NOMBRE = "registro.jsonl";

    explicit RegistroDiario(std::filesystem::path grabaciones) : grabaciones_(std::move(grabaciones)) {}

    // False when the line could not be written; nothing is thrown.
    bool anota_recepcion(const Escuchado& e, bool cortada = false);
    bool anota_sds(const RegistroSds& s, const platform::HoraLocal& llegada);

    // The lines, and the day folder each goes to.
    static Json linea_recepcion(const Escuchado& e, bool cortada);
    static Json linea_sds(const RegistroSds& s, const platform::HoraLocal& llegada);
    static std::string dia_de_recepcion(const Escuchado& e);

private:
    bool escribe(const std::string& dia, const Json& linea);

    std::filesystem::path grabaciones_;
};

}  // namespace corvane
