// SPDX-License-Identifier: MIT
#pragma once
// What every benchmark prints: one line per figure, with its goal when it has one, in the form
//   <name>: <value> <unit>  [(min A, median B, max C over N runs)]  goal <goal>  met
// so that scripts/bench can collect the figures of all of them. A figure that the machine's noise
// moves carries its spread over the runs.

#include <string>
#include <vector>

namespace kelvora::bench {

double Median(std::vector<double> values);

// A figure measured against its goal; `goal` reads as written, e.g. "<= 1.03".
void PrintFigure(const std::string& name, const std::string& value, const std::string& unit,
                 const std::string& goal, bool met, const std::string& spread = "");
// A figure that explains the others and has no goal of its own.
void PrintInformative(const std::string& name, const std::string& value, const std::string& unit,
                      const std::string& spread = "");

// "(min A, median B, max C over N runs)" of `values`, each with `decimals` digits.
std::string SpreadText(const std::vector<double>& values, int decimals,
                       const std::string& over = "runs");

// `value` with `decimals` digits after the point.
std::string Fixed(double value, int decimals);

}  // namespace kelvora::bench
