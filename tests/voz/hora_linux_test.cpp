#include <gtest/gtest.h>

#include <time.h>

#include "platform/hora.h"
#include "temp_dir.h"

using corvane::platform::hora_local;
using corvane::platform::HoraLocal;

// Central European rules written out, so that no zone database is needed.
TEST(HoraLocalLinux, FollowsTheZoneAndItsSummerTime) {
    corvane::test::pon_entorno("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    auto en = [](std::time_t t) { return hora_local(std::chrono::system_clock::from_time_t(t)); };
    EXPECT_EQ(en(1720000000), (HoraLocal{2024, 7, 3, 11, 46, 40}));    // 09:46:40 UTC, summer
    EXPECT_EQ(en(1700000000), (HoraLocal{2023, 11, 14, 23, 13, 20}));  // 22:13:20 UTC, winter
    EXPECT_EQ(en(1704063600), (HoraLocal{2024, 1, 1, 0, 0, 0}));       // 23:00 UTC on New Year's Eve
}
