// SPDX-License-Identifier: MIT
#include "daemon/Payloads.h"

#include <array>
#include <cstdint>
#include <optional>

namespace {

// Turns a command's payload into a checked value or a one-sentence refusal. An action is matched
// as a whole word; the other commands each describe their JSON object as a small table of these
// entries, which ReadObject hands to an ObjectReader. The reader walks the text once, front to
// back, checks each number against its entry's range and stores it under the entry's position in
// the table. The Parse functions then pick the numbers out by that same position, so the order of
// a table and the indexes used after it must change together.
struct Field {
    std::string_view name;
    std::int64_t lowest = 0;
    std::int64_t highest = 0;
    bool required = true;
};

// The size of the shared result array. A command with more fields needs this raised first, or
// ReadObject does not compile.
constexpr std::size_t MostFields = 2;

// One slot per table entry, not per position in the payload. An empty slot means the field was not
// given, which keeps a missing field apart from a given 0.
struct Fields {
    std::array<std::optional<std::int64_t>, MostFields> values{};
};

// A JSON object whose members are the given fields with whole-number values: a flat object,
// strings without escapes (no field name needs one), numbers without sign, fraction or exponent.
class ObjectReader {
  public:
    // Only a view is kept, so the payload's bytes must outlive the reader. The position only moves
    // forward, so one reader serves one Read.
    explicit ObjectReader(std::string_view text) : text_(text) {}

    std::optional<PayloadError> Read(const Field* fields, std::size_t count, Fields& read) {
        Blank();
        if (!Take('{')) return PayloadError{"not a JSON object"};
        Blank();
        // An empty object skips the loop and is judged by the required fields below: {} is refused
        // for the first required one. A comma must be followed by another field, so {"value": 1,}
        // fails at the closing brace, where a name is expected.
        if (!Take('}')) {
            while (true) {
                Blank();
                std::string_view name;
                if (!String(name)) return PayloadError{"a field's name is not a plain JSON string"};
                Blank();
                if (!Take(':'))
                    return PayloadError{"':' is missing after \"" + std::string(name) + "\""};
                Blank();
                // The table's size stands for "not found", since no entry has that index.
                std::size_t which = count;
                for (std::size_t at = 0; at < count; ++at) {
                    if (fields[at].name == name) which = at;
                }
                if (which == count)
                    return PayloadError{"unknown field \"" + std::string(name) + "\""};
                // Tests whether the slot is filled, not its number, so a second "value" is refused
                // even when the first was 0.
                if (read.values[which])
                    return PayloadError{"field \"" + std::string(name) + "\" appears twice"};
                const auto number = Number();
                const Field& field = fields[which];
                if (!number || *number < field.lowest || *number > field.highest) {
                    return PayloadError{
                        "\"" + std::string(name) + "\" is not a whole number from " +
                        std::to_string(field.lowest) + " to " + std::to_string(field.highest)};
                }
                // With the pulse table, {"ms": 500, "bit": 3} fills slot 0 with 3 and slot 1 with
                // 500, whatever order the sender chose.
                read.values[which] = number;
                Blank();
                if (Take('}')) break;
                if (!Take(',')) return PayloadError{"',' or '}' expected after a field"};
            }
        }
        Blank();
        // Blanks after the closing brace are accepted, anything else is not.
        if (at_ != text_.size()) return PayloadError{"text after the JSON object"};
        for (std::size_t at = 0; at < count; ++at) {
            if (fields[at].required && !read.values[at])
                return PayloadError{"field \"" + std::string(fields[at].name) + "\" is missing"};
        }
        return std::nullopt;
    }

  private:
    void Blank() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    // Moves on only when the character matches, so a caller can try '}' and then ',' at the same
    // place.
    bool Take(char wanted) {
        if (at_ >= text_.size() || text_[at_] != wanted) return false;
        ++at_;
        return true;
    }
    bool String(std::string_view& name) {
        if (!Take('"')) return false;
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] != '"') {
            const auto c = static_cast<unsigned char>(text_[at_]);
            // A backslash is refused rather than decoded, and control characters and bytes from
            // 0x7F up are too. A name quoted in an error is therefore printable ASCII.
            if (c == '\\' || c < ' ' || c >= 0x7F) return false;
            ++at_;
        }
        if (at_ >= text_.size()) return false;
        // The name is a view into the payload, without its quotes; the errors copy it into their
        // own string.
        name = text_.substr(start, at_ - start);
        ++at_;
        return true;
    }
    // Digits only, no leading zero but for 0 itself; up to 9 digits, all that the fields need.
    std::optional<std::int64_t> Number() {
        constexpr std::size_t MostDigits = 9;
        const std::size_t start = at_;
        std::int64_t value = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            // Stops before a tenth digit is added, so the value stays at most 999999999 and cannot
            // overflow.
            if (at_ - start >= MostDigits) return std::nullopt;
            value = value * 10 + (text_[at_] - '0');
            ++at_;
        }
        const std::size_t digits = at_ - start;
        // No digits covers a sign, a quote or the end of the text: -1 stops here, as does 007 for
        // its leading zeros, while a single 0 passes.
        if (digits == 0 || (digits > 1 && text_[start] == '0')) return std::nullopt;
        // A fraction or an exponent makes it no whole number in JSON's sense of the text.
        if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E'))
            return std::nullopt;
        return value;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// Refuses an empty payload as well as one over the limit; exactly 1024 bytes still pass.
std::optional<PayloadError> TooLong(std::string_view payload) {
    if (payload.size() > LongestPayload)
        return PayloadError{"the payload is longer than " + std::to_string(LongestPayload) +
                            " bytes"};
    if (payload.empty()) return PayloadError{"the payload is empty"};
    return std::nullopt;
}

template <std::size_t Count>
std::variant<Fields, PayloadError> ReadObject(std::string_view payload,
                                              const std::array<Field, Count>& fields) {
    static_assert(Count <= MostFields);
    if (auto error = TooLong(payload)) return *error;
    Fields read;
    if (auto error = ObjectReader(payload).Read(fields.data(), Count, read)) return *error;
    return read;
}

// Both the upper limit of value and mask and the mask used when none is given. It fits the
// std::uint8_t members, so the casts below lose nothing.
constexpr std::int64_t HighestValue = 255;

}  // namespace

Parsed<BitAction> ParseBitAction(std::string_view payload) {
    if (auto error = TooLong(payload)) return *error;
    // The match is exact: "on", or "ON" with a line break after it, is refused.
    if (payload == "ON") return BitAction::On;
    if (payload == "OFF") return BitAction::Off;
    if (payload == "TOGGLE") return BitAction::Toggle;
    return PayloadError{"not ON, OFF or TOGGLE"};
}

Parsed<OutputChange> ParseOutputChange(std::string_view payload) {
    const std::array<Field, 2> fields{Field{"value", 0, HighestValue},
                                      Field{"mask", 0, HighestValue, false}};
    auto read = ReadObject(payload, fields);
    if (auto* error = std::get_if<PayloadError>(&read)) return *error;
    const Fields& values = std::get<Fields>(read);
    // Slot 0 can be read without a test because a missing required field was already refused.
    // {"value": 5} gives mask 255, while an explicit "mask": 0 stays 0.
    return OutputChange{static_cast<std::uint8_t>(*values.values[0]),
                        static_cast<std::uint8_t>(values.values[1].value_or(HighestValue))};
}

Parsed<Pulse> ParsePulse(std::string_view payload) {
    const std::array<Field, 2> fields{Field{"bit", 0, HighestBit}, Field{"ms", 1, LongestPulseMs}};
    auto read = ReadObject(payload, fields);
    if (auto* error = std::get_if<PayloadError>(&read)) return *error;
    const Fields& values = std::get<Fields>(read);
    return Pulse{static_cast<int>(*values.values[0]), static_cast<int>(*values.values[1])};
}

Parsed<EchoRun> ParseEchoRun(std::string_view payload) {
    const std::array<Field, 1> fields{Field{"cycles", 1, MostEchoCyclesPerRun}};
    auto read = ReadObject(payload, fields);
    if (auto* error = std::get_if<PayloadError>(&read)) return *error;
    return EchoRun{static_cast<int>(*std::get<Fields>(read).values[0])};
}
