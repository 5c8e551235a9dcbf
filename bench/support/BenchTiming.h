#pragma once
// Timing helpers shared by the benchmarks.

#include <chrono>
#include <functional>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// Microseconds per item of the count done since start.
double microsSince(Clock::time_point start, int count);

// Milliseconds that run takes.
double millisOf(const std::function<void()>& run);

// Microseconds per post of run(posts), after run(200) to warm up.
double microsPerPost(int posts, const std::function<void(int)>& run);

// CPU time of the calling thread, in milliseconds.
double threadCpuMs();

// CPU time of the whole process (every thread, user and system), in
// milliseconds.
double processCpuMs();

// The middle value (the upper one of an even count).
double median(std::vector<double> values);

}  // namespace bench
