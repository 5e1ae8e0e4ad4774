// SPDX-License-Identifier: MIT
#pragma once
// Text that a command writes for standard output or standard error, gathered and written once
// when the command is done. kelvoractl keeps away from the standard streams: setting them up
// costs a measurable share of a short run's start-up, which a script pays on every call.

#include <concepts>
#include <string>
#include <string_view>

class TextOut {
  public:
    TextOut& operator<<(std::string_view text) {
        text_ += text;
        return *this;
    }
    TextOut& operator<<(char character) {
        text_ += character;
        return *this;
    }
    template <std::integral Number>
    requires(!std::same_as<Number, char> && !std::same_as<Number, bool>) TextOut& operator<<(
        Number number) {
        text_ += std::to_string(number);
        return *this;
    }

    const std::string& Text() const { return text_; }

  private:
    std::string text_;
};
