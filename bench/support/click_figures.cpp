#include "bench/support/click_figures.h"

#include "bench/support/bench_support.h"

#include <algorithm>

namespace bench {

std::string click_goal(double start_ms) {
    return start_ms > 0 ? "<= 1.1 x the adapter's " + fixed(start_ms / 1000, 1) + " s start"
                        : "<= 1.05 x the stand-in alone";
}

void report_clicks(const std::string& figure, const std::vector<double>& side_ms,
                   const std::vector<double>& alone_ms, double start_ms) {
    const std::string rounds = std::to_string(std::min(side_ms.size(), alone_ms.size()));
    if (start_ms > 0) {
        std::vector<double> wait;
        for (std::size_t k = 0; k < side_ms.size() && k < alone_ms.size(); ++k)
            wait.push_back(side_ms[k] - alone_ms[k]);
        const double ratio = median(wait) / start_ms;
        report(figure + ": the wait beyond the stand-in's click",
               fixed(median(wait), 1) + " ms (the click " + fixed(median(side_ms), 1) +
                   " ms, alone " + fixed(median(alone_ms), 1) + " ms), medians of " + rounds +
                   " rounds; single rounds " + spread(wait, 1) + " ms",
               click_goal(start_ms), ratio, ratio <= 1.1);
        return;
    }
    const std::vector<double> r = ratios(side_ms, alone_ms);
    const double ratio = median(r);
    report(figure,
           fixed(median(side_ms), 2) + " ms (alone " + fixed(median(alone_ms), 2) +
               " ms), medians of " + rounds + " rounds; single rounds' ratios min / median / max " +
               spread(r, 3),
           click_goal(start_ms), ratio, ratio <= 1.05);
}

} // namespace bench
