// SPDX-License-Identifier: MIT
#pragma once
// What every benchmark prints: one line per figure, with its goal when it has one, in the form
//   <name>: <value> <unit>  goal <goal>  met
// so that scripts/bench can collect the figures of all of them.

#include <string>
#include <vector>

namespace kelvora::bench {

double Median(std::vector<double> values);

// A figure measured against its goal; `goal` reads as written, e.g. "<= 1.03".
void PrintFigure(const std::string& name, const std::string& value, const std::string& unit,
                 const std::string& goal, bool met);
// A figure that explains the others and has no goal of its own.
void PrintInformative(const std::string& name, const std::string& value, const std::string& unit);

// `value` with `decimals` digits after the point.
std::string Fixed(double value, int decimals);

}  // namespace kelvora::bench
