// SPDX-License-Identifier: MIT
#pragma once
// One pass over a command line, as every program here reads its own: options "--name VALUE" or
// "--name=VALUE", flags "--name" (and "-h"), operands, and for the launcher "--" before the
// command it runs. The program says what each option is; the scanner splits the words and
// gives one answer for a value that is missing, a value on a flag and a number out of range.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/Numbers.h"

// A command line that a program refuses; the message is one line without the program's name,
// with whatever was typed shown escaped.
class CommandLineError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class ArgumentScanner {
  public:
    // `arguments` excludes the program's name. With `separatorEnds`, a "--" ends the options:
    // Next returns nothing there and Rest holds what follows it.
    explicit ArgumentScanner(const std::vector<std::string>& arguments, bool separatorEnds = false)
        : arguments_(arguments), separatorEnds_(separatorEnds) {}

    struct Word {
        // The option's name ("--device", "-h"), or the operand itself.
        std::string_view name;
        bool option = false;
        // The argument as it was given, "--device=2" say.
        std::string_view whole;
    };

    // The next word; nothing at the end of the line or at the separator.
    std::optional<Word> Next();
    // Whether the line held the separator (with `separatorEnds`).
    bool SeparatorSeen() const { return separatorSeen_; }
    // The words after the separator.
    std::vector<std::string> Rest() const;

    // The value of the option that Next returned: after its '=', or the next word (never the
    // separator). Refused: "NAME needs WHAT".
    std::string_view Value(std::string_view what = "a value");
    // A whole number as the value; refused with NotANumberText.
    std::uint64_t NumberValue(std::uint64_t lowest, std::uint64_t highest,
                              NumberBase base = NumberBase::Decimal);
    // The option that Next returned is a flag: refused with "NAME takes no value" when it came
    // with '='.
    void NoValue() const;

  private:
    const std::vector<std::string>& arguments_;
    bool separatorEnds_;
    bool separatorSeen_ = false;
    std::size_t at_ = 0;
    std::string_view name_;
    std::optional<std::string_view> inlineValue_;
};

// `text` as a whole number from `lowest` to `highest`, or CommandLineError with NotANumberText.
std::uint64_t NumberOrRefusal(std::string_view what, std::string_view text, std::uint64_t lowest,
                              std::uint64_t highest, NumberBase base = NumberBase::Decimal);
