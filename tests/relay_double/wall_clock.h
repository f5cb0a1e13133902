#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace Mirovant::Testing {

// Local wall-clock time with microseconds, "HH:MM:SS.ffffff": the program log's clock, finer than
// its milliseconds. The relay double stamps its sends with it, the benchmark's key receiver its keys.
inline std::string WallClock()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06lld", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long long>(micros));
    return text;
}

}  // namespace Mirovant::Testing
