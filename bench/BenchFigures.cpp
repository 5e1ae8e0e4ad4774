// SPDX-License-Identifier: MIT
#include "bench/BenchFigures.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace kelvora::bench {

// Turns benchmark samples into printed result lines: Fixed makes numbers into text, SpreadText
// condenses a series, and both print functions build their common part with FigureText. Median
// sorts its own copy, so the caller's samples keep their order, which block-by-block comparisons
// rely on.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // An even count averages the two middle values: 1, 2, 4, 10 gives (2 + 4) / 2 = 3.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

namespace {

std::string FigureText(const std::string& name, const std::string& value, const std::string& unit,
                       const std::string& spread) {
    // An empty unit or spread drops its separator too, so a ratio of 1.02 prints as "name: 1.02"
    // without trailing blanks.
    return name + ": " + value + (unit.empty() ? "" : " " + unit) +
           (spread.empty() ? "" : "  " + spread);
}

}  // namespace

void PrintFigure(const std::string& name, const std::string& value, const std::string& unit,
                 const std::string& goal, bool met, const std::string& spread) {
    std::printf("%s  goal %s  %s\n", FigureText(name, value, unit, spread).c_str(), goal.c_str(),
                met ? "met" : "NOT met");
    std::fflush(stdout);
}

void PrintInformative(const std::string& name, const std::string& value, const std::string& unit,
                      const std::string& spread) {
    std::printf("%s\n", FigureText(name, value, unit, spread).c_str());
    std::fflush(stdout);
}

std::string SpreadText(const std::vector<double>& values, int decimals, const std::string& over) {
    if (values.empty()) return "(no runs)";
    // Dereferencing these iterators needs at least one value, hence the early return above.
    const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
    return "(min " + Fixed(*lowest, decimals) + ", median " + Fixed(Median(values), decimals) +
           ", max " + Fixed(*highest, decimals) + " over " + std::to_string(values.size()) + " " +
           over + ")";
}

std::string Fixed(double value, int decimals) {
    char text[64];
    // Rounds to the given digits, 3.14159 with 2 giving "3.14"; text beyond 63 characters is cut.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace kelvora::bench
