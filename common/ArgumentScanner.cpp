// SPDX-License-Identifier: MIT
#include "common/ArgumentScanner.h"

#include "common/Json.h"

namespace {

// Both the word that can end the options and the prefix that marks one, so Next compares the whole
// word before it tests the prefix.
constexpr std::string_view Separator = "--";

}  // namespace

std::optional<ArgumentScanner::Word> ArgumentScanner::Next() {
    name_ = {};
    inlineValue_.reset();
    if (at_ >= arguments_.size()) return std::nullopt;
    const std::string_view argument = arguments_[at_++];
    if (separatorEnds_ && argument == Separator) {
        // at_ already stands past the separator, so Rest begins with the word after it.
        separatorSeen_ = true;
        return std::nullopt;
    }
    if (argument == "-h") {
        name_ = argument;
        return Word{argument, true, argument};
    }
    // One dash makes no option except -h: "-5" comes back as a plain word.
    if (!argument.starts_with(Separator)) return Word{argument, false, argument};
    name_ = argument;
    // Only the first '=' splits: "--a=b=c" gives the name "--a" and the value "b=c". "--a=" gives
    // an empty value, which still counts as given.
    if (const auto equals = argument.find('='); equals != std::string_view::npos) {
        name_ = argument.substr(0, equals);
        inlineValue_ = argument.substr(equals + 1);
    }
    return Word{name_, true, argument};
}

std::vector<std::string> ArgumentScanner::Rest() const {
    if (!separatorSeen_) return {};
    return {arguments_.begin() + static_cast<std::ptrdiff_t>(at_), arguments_.end()};
}

std::string_view ArgumentScanner::Value(std::string_view what) {
    if (inlineValue_) return *inlineValue_;
    // Without an inline value the next word is taken even if it looks like an option; only the end
    // of the words, or a separator that ends the options, is refused.
    if (at_ >= arguments_.size() || (separatorEnds_ && arguments_[at_] == Separator)) {
        throw CommandLineError(EscapedText(name_) + " needs " + std::string(what));
    }
    return arguments_[at_++];
}

std::uint64_t ArgumentScanner::NumberValue(std::uint64_t lowest, std::uint64_t highest,
                                           NumberBase base) {
    const std::string name(name_);
    return NumberOrRefusal(name, Value("a number"), lowest, highest, base);
}

void ArgumentScanner::NoValue() const {
    if (inlineValue_) throw CommandLineError(EscapedText(name_) + " takes no value");
}

std::uint64_t NumberOrRefusal(std::string_view what, std::string_view text, std::uint64_t lowest,
                              std::uint64_t highest, NumberBase base) {
    const auto value = ReadWholeNumber(text, lowest, highest, base);
    // Tests whether a number was read, so a 0 within the range passes.
    if (!value)
        throw CommandLineError(NotANumberText(EscapedText(what), text, lowest, highest, base));
    return *value;
}
