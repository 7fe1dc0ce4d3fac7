#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrova::bench {

// The middle value of a run of measurements (the upper one of an even count); 0 for none.
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The value nine in ten measurements stay at or below; 0 for none.
inline double p90(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(std::ceil(0.9 * double(values.size()))) - 1;
    return values[std::min(at, values.size() - 1)];
}

}  // namespace kestrova::bench
