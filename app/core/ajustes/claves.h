#pragma once

// The settings table's keys (the object kept under "audio" in config.json):
// each one's name in the file, its type and its default, written once here.
// Every reader and writer goes through TablaAjustes::lee and ::pon with one
// of these, so a name or a default cannot differ from one caller to another.

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

namespace corvane {

template <typename T>
struct Clave {
    std::string_view nombre;
    T defecto;
    // Whole numbers only: null, false, 0 and empty text read as 0 (the
    // setting's "none" or "no limit") instead of as the default.
    bool vacio_es_cero = false;
};

using ClaveTexto = Clave<std::string_view>;
// A real number or null; the default is null.
using ClaveReal = Clave<std::optional<double>>;

// A list of whole numbers; the default is the empty list.
struct ClaveLista {
    std::string_view nombre;
};

namespace ajuste {

// The 26 keys every settings file has, in file order.
inline constexpr Clave<double> MIC_GAIN{"mic_gain", 1.0};
inline constexpr Clave<double> RX_GAIN{"rx_gain", 1.6};
inline constexpr Clave<bool> AGC{"agc", true};
inline constexpr Clave<bool> HPF{"hpf", true};
inline constexpr Clave<bool> LIMITER{"limiter", true};
inline constexpr Clave<bool> ROGER{"roger", false};
// 0 at the start of a transmission, 1 at its end, 2 at both.
inline constexpr Clave<int64_t> ROGER_MODE{"roger_mode", 1};
inline constexpr Clave<bool> PTT_HOLD{"ptt_hold", true};
// Seconds; 0 is no limit.
inline constexpr Clave<int64_t> TOT{"tot", 180, true};
// Seconds; 0 is back at once.
inline constexpr Clave<int64_t> SCAN_HANG{"scan_hang", 0, true};
// Device numbers; -1 is the system's default device.
inline constexpr Clave<int64_t> MIC_DEV{"mic_dev", -1};
inline constexpr Clave<int64_t> SPK_DEV{"spk_dev", -1};
inline constexpr Clave<bool> VERIFICAR_TLS{"verificar_tls", true};
// The older recorder switch; grabar_modo decides unless it is empty.
inline constexpr Clave<bool> GRABAR{"grabar", false};
// "off", "todo" or "seleccion"; read it through TablaAjustes::modo_grabacion.
inline constexpr ClaveTexto GRABAR_MODO{"grabar_modo", "off"};
inline constexpr ClaveLista GRABAR_GSSIS{"grabar_gssis"};
inline constexpr Clave<bool> AVISO_SDS{"aviso_sds", true};
// Windows virtual-key code; 0 is no key.
inline constexpr Clave<int64_t> PTT_VK{"ptt_vk", 0, true};
inline constexpr Clave<bool> PTT_GLOBAL{"ptt_global", true};
inline constexpr Clave<bool> GPS_COMPARTIR{"gps_compartir", false};
inline constexpr ClaveReal GPS_LAT{"gps_lat", std::nullopt};
inline constexpr ClaveReal GPS_LON{"gps_lon", std::nullopt};
inline constexpr Clave<bool> LEGAL_OK{"legal_ok", false};
inline constexpr Clave<bool> POPUP_SDS{"popup_sds", true};
inline constexpr Clave<bool> TIMBRE_LLAMADA{"timbre_llamada", true};
// The network's emergency station; 0 is none.
inline constexpr Clave<int64_t> EMERGENCIA_ISSI{"emergencia_issi", 214112, true};

inline constexpr auto TABLA =
    std::tuple{MIC_GAIN,   RX_GAIN,   AGC,          HPF,          LIMITER,       ROGER,         ROGER_MODE,
               PTT_HOLD,   TOT,       SCAN_HANG,    MIC_DEV,      SPK_DEV,       VERIFICAR_TLS, GRABAR,
               GRABAR_MODO, GRABAR_GSSIS, AVISO_SDS, PTT_VK,      PTT_GLOBAL,    GPS_COMPARTIR, GPS_LAT,
               GPS_LON,    LEGAL_OK,  POPUP_SDS,    TIMBRE_LLAMADA, EMERGENCIA_ISSI};

// Keys written only once the operator sets them: a file without them reads
// their defaults, and a file that never had them is written without them.
// The "repetir último" key (F1 to F12), 0 for none.
inline constexpr Clave<int64_t> REPETIR_VK{"repetir_vk", 0, true};
// Linux: the input device the push-to-talk key comes from ("" for the
// keyboard), whether the console takes that device for itself, and the
// shortcut the desktop's portal gave.
inline constexpr ClaveTexto PTT_DISPOSITIVO{"ptt_dispositivo", ""};
inline constexpr Clave<bool> PTT_EXCLUSIVO{"ptt_exclusivo", false};
inline constexpr ClaveTexto PTT_ATAJO{"ptt_atajo", ""};
// The map's tile cache on disk, in MB of 1,000,000 bytes.
inline constexpr Clave<int64_t> TESELAS_MB{"teselas_mb", 300, true};

inline constexpr auto OPCIONALES = std::tuple{REPETIR_VK, PTT_DISPOSITIVO, PTT_EXCLUSIVO, PTT_ATAJO, TESELAS_MB};

}  // namespace ajuste

}  // namespace corvane
