// SPDX-License-Identifier: MIT
// What a reload takes over and what waits for the next start, and how text from outside is
// cut before the log or an error topic repeats it: tables of cases.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "daemon/Config.h"
#include "daemon/Log.h"

namespace {

// Compares small text functions of the service with tables of expected results. Changes parses a
// running and a fresh configuration text, then reduces each difference to its key and live flag,
// so that a case can be checked as a plain vector. The excerpt cases need no such helper and
// compare the cut text directly. No state passes from one case to the next.
std::vector<std::pair<std::string, bool>> Changes(const char* running, const char* fresh) {
    std::vector<std::pair<std::string, bool>> found;
    for (const ConfigChange& change : ConfigChanges(ParseConfig(running), ParseConfig(fresh)))
        found.emplace_back(change.key, change.live);
    return found;
}

// Values are compared, not text: adding "prefix = kelvora" to an empty configuration gives no
// change, so an omitted key counts as its default. In [names] and [pulses] a change is reported
// once under the section, as when 3:500 becomes 3:501.
TEST(Reload, TakesOverOnlyWhatCanChangeWhileRunning) {
    using Found = std::vector<std::pair<std::string, bool>>;
    const struct {
        const char* running;
        const char* fresh;
        Found expected;
    } cases[] = {
        {"", "", {}},
        {"", "# a comment\n[service]\nprefix = kelvora\n", {}},
        {"",
         "[service]\nlog-level = debug\nstatus-interval-ms = 0\n",
         {{"[service] log-level", true}, {"[service] status-interval-ms", true}}},
        {"[safe-state]\non-stop = 0\n",
         "[safe-state]\non-stop = keep\non-attach = 0x0f\n",
         {{"[safe-state] on-attach", true}, {"[safe-state] on-stop", true}}},
        {"",
         "[broker]\nhost = 192.0.2.1\nport = 8883\ntls = true\n",
         {{"[broker] host", false}, {"[broker] port", false}, {"[broker] tls", false}}},
        {"",
         "[safe-state]\non-start = 0\non-broker-lost = 0\nbroker-lost-after-ms = 500\n",
         {{"[safe-state] on-start", false},
          {"[safe-state] on-broker-lost", false},
          {"[safe-state] broker-lost-after-ms", false}}},
        {"[names]\na = 1-1\n", "[names]\na = 1-2\n", {{"[names]", false}}},
        {"[names]\na = 1-1\n[pulses]\na.reset = 3:500\n",
         "[names]\na = 1-1\n[pulses]\na.reset = 3:501\n",
         {{"[pulses]", false}}},
        {"",
         "[service]\nprefix = lab\nlog-level = error\n[compat]\ntopics = false\n",
         {{"[service] log-level", true}, {"[service] prefix", false}, {"[compat] topics", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.running) + " -> " + c.fresh);
        // The order counts too: on-attach is expected before on-stop, although the fresh text has
        // them the other way round.
        EXPECT_EQ(Changes(c.running, c.fresh), c.expected);
    }
}

// The limit is 256 bytes, so a text of exactly that length stays whole and one byte more is cut.
// The length in the suffix is that of the whole text, not of the part kept.
TEST(Excerpt, CutsLongTextAtACharacterAndSaysItsLength) {
    const std::string euro = "\u20ac";  // three bytes
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"bit/9/set", "bit/9/set"},
        {std::string(LongestEcho, 'x'), std::string(LongestEcho, 'x')},
        {std::string(LongestEcho + 1, 'x'), std::string(LongestEcho, 'x') + "\u2026(257 bytes)"},
        {std::string(60000, 'y'), std::string(LongestEcho, 'y') + "\u2026(60000 bytes)"},
        // 100 three-byte characters: 85 fit in 256 bytes; the 86th is not split.
        {[&] {
             std::string t;
             for (int i = 0; i < 100; ++i)
                 t += euro;
             return t;
         }(),
         [&] {
             // 85 characters take 255 bytes; the one byte left cannot hold the next character.
             std::string t;
             for (int i = 0; i < 85; ++i)
                 t += euro;
             return t + "\u2026(300 bytes)";
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        EXPECT_EQ(Excerpt(c.text), c.expected);
    }
}

}  // namespace
