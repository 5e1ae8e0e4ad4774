// SPDX-License-Identifier: MIT
#pragma once
// The JSON that kelvoractl, kelvorad and the virtual device write: objects and lists written
// member by member, with one escaping of texts. Numbers are written as given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// `text` as a JSON string, quotes included: '"' and '\' escaped with '\', every control
// character (below 0x20, and 0x7f) as \u00XX, every other byte as it is.
std::string JsonString(std::string_view text);
// `text` as JsonString writes it, without the quotes: for a message that shows what was typed,
// so that control characters show as \u00XX and never reach the terminal.
std::string EscapedText(std::string_view text);

class JsonList;

class JsonObject {
  public:
    JsonObject& Add(std::string_view key, std::string_view text);
    JsonObject& Add(std::string_view key, const char* text) {
        return Add(key, std::string_view(text));
    }
    JsonObject& Add(std::string_view key, const std::string& text) {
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
    JsonObject& Add(std::string_view key, const JsonList& list);
    // The members of `other`, after these.
    JsonObject& AddMembers(const JsonObject& other);

    std::string Text() const { return "{" + members_ + "}"; }

  private:
    JsonObject& AddRaw(std::string_view key, std::string_view json);

    std::string members_;
};

class JsonList {
  public:
    JsonList& Add(std::string_view text);
    // Not the flag's overload, which a pointer would otherwise take.
    JsonList& Add(const char* text) { return Add(std::string_view(text)); }
    JsonList& Add(const std::string& text) { return Add(std::string_view(text)); }
    JsonList& Add(bool flag);
    JsonList& Add(const JsonObject& item);
    JsonList& Add(const JsonList& item);

    std::string Text() const { return "[" + items_ + "]"; }

  private:
    JsonList& AddRaw(std::string_view json);

    std::string items_;
};
