// SPDX-License-Identifier: MIT
// The JSON writer, the number reader and the argument scanner that kelvoractl, kelvorad and the
// launcher share.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/ArgumentScanner.h"
#include "common/Json.h"
#include "common/Numbers.h"

namespace {

TEST(Json, EveryControlCharacterIsEscapedAndNothingElse) {
    const std::vector<std::pair<std::string, std::string>> table{
        {R"(run "sudo udevadm" \ now)", R"("run \"sudo udevadm\" \\ now")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\n\t\r", R"("\u000a\u0009\u000d")"},
        {"\x1b[31mred\x7f", R"("\u001b[31mred\u007f")"},
        {" ~", R"(" ~")"},
        // UTF-8 passes as it is.
        {"B\xc3\xbcro", "\"B\xc3\xbcro\""},
        {"", R"("")"},
    };
    for (const auto& [text, json] : table) {
        EXPECT_EQ(JsonString(text), json);
        EXPECT_EQ("\"" + EscapedText(text) + "\"", json);
    }
}

TEST(Json, MembersAndItemsKeepTheirOrder) {
    JsonObject inner;
    inner.Add("median", 0.5, 3);
    JsonObject row;
    row.Add("index", 0);
    JsonList names;
    names.Add("a").Add(std::string("b")).Add(true).Add(row).Add(JsonList());
    JsonObject more;
    more.Add("x", std::int64_t{-7});
    const JsonObject json = JsonObject()
                                .Add("command", "list")
                                .Add("passed", false)
                                .Add("first", std::optional<std::int64_t>())
                                .Add("last", std::optional<std::int64_t>(3))
                                .Add("spread", inner)
                                .Add("devices", std::vector<JsonObject>{row, row})
                                .Add("names", names)
                                .AddMembers(more)
                                .AddMembers(JsonObject());
    EXPECT_EQ(json.Text(),
              R"({"command": "list", "passed": false, "first": null, "last": 3, )"
              R"("spread": {"median": 0.500}, "devices": [{"index": 0}, {"index": 0}], )"
              R"("names": ["a", "b", true, {"index": 0}, []], "x": -7})");
    EXPECT_EQ(JsonObject().AddMembers(more).Text(), R"({"x": -7})");
    EXPECT_EQ(JsonObject().Text(), "{}");
}

struct NumberCase {
    const char* text;
    NumberBase base;
    std::optional<std::uint64_t> value;  // from 1 to 300
};

TEST(Numbers, OneRuleForDigitsAndHexadecimal) {
    using enum NumberBase;
    const std::vector<NumberCase> table{
        {"1", Decimal, 1},          {"007", Decimal, 7},
        {"300", Decimal, 300},      {"301", Decimal, {}},
        {"0", Decimal, {}},         {"", Decimal, {}},
        {"+5", Decimal, {}},        {"-5", Decimal, {}},
        {" 5", Decimal, {}},        {"5 ", Decimal, {}},
        {"1.0", Decimal, {}},       {"0x10", Decimal, {}},
        {"0x10", DecimalOrHex, 16}, {"0XfF", DecimalOrHex, 255},
        {"0x", DecimalOrHex, {}},   {"0x+1", DecimalOrHex, {}},
        {"0x-1", DecimalOrHex, {}}, {"10", DecimalOrHex, 10},
        {"ff", DecimalOrHex, {}},   {"ff", HexDigits, 255},
        {"0x1", HexDigits, {}},     {"99999999999999999999999", Decimal, {}},
    };
    for (const NumberCase& line : table) {
        SCOPED_TRACE(line.text);
        EXPECT_EQ(ReadWholeNumber(line.text, 1, 300, line.base), line.value);
    }
}

TEST(Numbers, ARefusalNamesWhatAndTheRange) {
    EXPECT_EQ(NotANumberText("--delay-ms", "x\x1b", 0, 9),
              "--delay-ms: 'x\\u001b' is not a whole number from 0 to 9");
    EXPECT_EQ(NotANumberText("write", "0x100", 0, 255, NumberBase::DecimalOrHex),
              "write: '0x100' is not a whole number from 0 to 255 (decimal or 0x hexadecimal)");
    EXPECT_EQ(Decimal(0.7449, 2), "0.74");
    EXPECT_EQ(Decimal(2.0, 3), "2.000");
}

// What a scan of a whole line yields, word by word: "-NAME" options, "=VALUE" or "VALUE".
std::vector<std::string> Scanned(const std::vector<std::string>& line, bool separatorEnds) {
    ArgumentScanner scanner(line, separatorEnds);
    std::vector<std::string> seen;
    while (const auto word = scanner.Next()) {
        if (!word->option) {
            seen.emplace_back(word->name);
        } else if (word->name == "--flag" || word->name == "-h") {
            scanner.NoValue();
            seen.push_back("-" + std::string(word->name));
        } else {
            seen.push_back("-" + std::string(word->name) + "=" + std::string(scanner.Value()));
        }
    }
    for (const std::string& rest : scanner.Rest())
        seen.push_back("rest " + rest);
    if (scanner.SeparatorSeen()) seen.emplace_back("separator");
    return seen;
}

TEST(ArgumentScanner, SplitsOptionsValuesOperandsAndTheSeparator) {
    using Words = std::vector<std::string>;
    EXPECT_EQ(Scanned({"a", "--x", "1", "--y=2", "--flag", "b", "-h", "--z="}, false),
              (Words{"a", "---x=1", "---y=2", "---flag", "b", "--h", "---z="}));
    EXPECT_EQ(Scanned({"--x", "--flag"}, false), (Words{"---x=--flag"}));
    EXPECT_EQ(Scanned({"--x=a=b", "-5"}, false), (Words{"---x=a=b", "-5"}));
    EXPECT_EQ(Scanned({"--x", "1", "--", "tool", "--x"}, true),
              (Words{"---x=1", "rest tool", "rest --x", "separator"}));
    EXPECT_EQ(Scanned({"--", "--"}, true), (Words{"rest --", "separator"}));
    // Without the separator's rule, "--" is an option like any other.
    EXPECT_EQ(Scanned({"--", "x"}, false), (Words{"---=x"}));
    EXPECT_EQ(Scanned({}, true), Words{});
}

TEST(ArgumentScanner, RefusesAMissingValueAValueOnAFlagAndABadNumber) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> table{
        {{"--x"}, "--x needs a value"},
        {{"--x", "--", "tool"}, "--x needs a value"},
        {{"--flag=1"}, "--flag takes no value"},
        {{"--n", "12"}, "--n: '12' is not a whole number from 1 to 9"},
        {{"--n=0x5"}, "--n: '0x5' is not a whole number from 1 to 9"},
        {{"--n"}, "--n needs a number"},
        {{"--\x1b"}, "--\\u001b needs a value"},
    };
    for (const auto& [line, message] : table) {
        SCOPED_TRACE(message);
        try {
            ArgumentScanner scanner(line, true);
            while (const auto word = scanner.Next()) {
                if (word->name == "--flag") {
                    scanner.NoValue();
                } else if (word->name == "--n") {
                    scanner.NumberValue(1, 9);
                } else {
                    scanner.Value();
                }
            }
            ADD_FAILURE() << "accepted";
        } catch (const CommandLineError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
    std::vector<std::string> good{"--n=0x9"};
    ArgumentScanner scanner(good);
    ASSERT_TRUE(scanner.Next());
    EXPECT_EQ(scanner.NumberValue(1, 9, NumberBase::DecimalOrHex), 9u);
}

}  // namespace
