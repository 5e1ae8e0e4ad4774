// SPDX-License-Identifier: MIT
#pragma once
// One JSON object written member by member, for --json. Texts are escaped; numbers are written
// as given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class JsonObject {
  public:
    JsonObject& Add(std::string_view key, std::string_view text);
    JsonObject& Add(std::string_view key, const char* text) {
        return Add(key, std::string_view(text));
    }
    JsonObject& Add(std::string_view key, std::int64_t number);
    JsonObject& Add(std::string_view key, int number) {
        return Add(key, static_cast<std::int64_t>(number));
    }
    JsonObject& Add(std::string_view key, bool flag);
    // A number with `decimals` digits after the point.
    JsonObject& Add(std::string_view key, double number, int decimals);
    // null when empty.
    JsonObject& Add(std::string_view key, std::optional<std::int64_t> number);
    JsonObject& Add(std::string_view key, const JsonObject& member);
    JsonObject& Add(std::string_view key, const std::vector<JsonObject>& members);

    std::string Text() const { return "{" + members_ + "}"; }

  private:
    JsonObject& AddRaw(std::string_view key, std::string_view json);

    std::string members_;
};

// `text` as a JSON string, quotes included.
std::string JsonString(std::string_view text);
