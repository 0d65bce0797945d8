/*
 * Converts a time point into local calendar fields using the reentrant localtime_r.
 */
#include "platform/hora.h"

#include <ctime>

namespace corvane::platform {

HoraLocal hora_local(std::chrono::system_clock::time_point t) {
    std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    // If the conversion fails, the defaults are returned: 1970-01-01 00:00:00.
    if (!localtime_r(&s, &tm)) return {};
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace corvane::platform
