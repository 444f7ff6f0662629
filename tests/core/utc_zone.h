// Local time as UTC for the length of a test, so that the times the logs
// show have fixed expected texts.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

namespace km40r::test {

class UtcZone {
public:
    UtcZone() {
        if (const char* tz = std::getenv("TZ"))
            saved_ = tz, had_ = true;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~UtcZone() {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    UtcZone(const UtcZone&) = delete;
    UtcZone& operator=(const UtcZone&) = delete;

private:
    std::string saved_;
    bool had_ = false;
};

// 2026-12-13 10:20:30 UTC, in milliseconds since the epoch.
inline constexpr std::int64_t kBase = 1797157230000;

} // namespace km40r::test
