// SPDX-License-Identifier: MIT
#include "bench/BenchFigures.h"

#include <algorithm>
#include <cstdio>

namespace kelvora::bench {

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void PrintFigure(const std::string& name, const std::string& value, const std::string& unit,
                 const std::string& goal, bool met) {
    std::printf("%s: %s%s%s  goal %s  %s\n", name.c_str(), value.c_str(), unit.empty() ? "" : " ",
                unit.c_str(), goal.c_str(), met ? "met" : "NOT met");
    std::fflush(stdout);
}

void PrintInformative(const std::string& name, const std::string& value, const std::string& unit) {
    std::printf("%s: %s%s%s\n", name.c_str(), value.c_str(), unit.empty() ? "" : " ", unit.c_str());
    std::fflush(stdout);
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

}  // namespace kelvora::bench
