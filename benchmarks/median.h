// The middle of a benchmark's measurements.
#pragma once

#include <algorithm>
#include <vector>

// The median of `values` (the upper middle one of an even count); 0 for none.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}
