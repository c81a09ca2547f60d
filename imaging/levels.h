#pragma once
// Small statistics over grey levels, shared by the paper and the gutter finders.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace imaging {

// The value below which `share` (0 to 1) of the values lie; 0 for no values.
inline float percentile(std::vector<float> values, double share)
{
    if (values.empty())
        return 0;
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(share * (values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

} // namespace imaging
