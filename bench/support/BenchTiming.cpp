#include "bench/support/BenchTiming.h"

#include <time.h>

#include <algorithm>

namespace bench {

double microsSince(Clock::time_point start, int count) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

double millisOf(const std::function<void()>& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double microsPerPost(int posts, const std::function<void(int)>& run) {
    run(200);
    const auto start = Clock::now();
    run(posts);
    return microsSince(start, posts);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // Needs at least one value; 4, 1, 3, 2 sort to 1, 2, 3, 4 and index 2 gives 3.
    return values[values.size() / 2];
}

double threadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double processCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace bench
