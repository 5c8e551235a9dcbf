#include <gtest/gtest.h>

#include <QDateTime>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/LocalTime.h"

namespace {

std::optional<std::string> tzNow() {
    const char* tz = std::getenv("TZ");
    return tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
}

void setTz(const std::optional<std::string>& tz) {
    if (tz)
        ::setenv("TZ", tz->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// The local offset from UTC at a fixed instant, through the C library.
long offsetAt(std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    return local.tm_gmtoff;
}

}  // namespace

TEST(LocalTime, TheZoneIsNamedOnceAndWhatTheUserSetIsKept) {
    const std::optional<std::string> saved = tzNow();
    struct Case {
        std::optional<std::string> before;
        std::string after;
    };
    const Case cases[] = {
        {std::nullopt, ":/etc/localtime"},
        {"Europe/Madrid", "Europe/Madrid"},
        {"", ""},  // empty: UTC, as the user asked
        {":/usr/share/zoneinfo/UTC", ":/usr/share/zoneinfo/UTC"},
    };
    for (const Case& c : cases) {
        setTz(c.before);
        const long offset = offsetAt(1040000000);
        local_time::cacheZone();
        EXPECT_EQ(tzNow(), c.after) << c.after;
        // The same zone as before, only read once.
        EXPECT_EQ(offsetAt(1040000000), offset) << c.after;
    }
    setTz(saved);
}
