#include "platform/hora.h"

#include <windows.h>

#include <cstdint>

namespace corvane::platform {

HoraLocal hora_local(std::chrono::system_clock::time_point t) {
    // FILETIME counts 100 ns steps from 1601-01-01 UTC.
    constexpr int64_t DESDE_1601 = 116444736000000000LL;
    int64_t pasos =
        std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count() * 10000000LL +
        DESDE_1601;
    if (t.time_since_epoch() < std::chrono::system_clock::duration::zero()) pasos = DESDE_1601;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(pasos) & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(pasos) >> 32);
    SYSTEMTIME utc, local;
    if (!FileTimeToSystemTime(&ft, &utc)) return {};
    // Unlike FileTimeToLocalFileTime, this applies the summer-time rule of
    // the given date rather than today's.
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return {};
    return {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
}

}  // namespace corvane::platform
