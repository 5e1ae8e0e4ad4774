// SPDX-License-Identifier: MIT
#include "cli/JsonObject.h"

#include <cstdio>

#include "cli/TextFormat.h"

// Builds JSON text by appending: the typed Add overloads turn their value into JSON and pass it to
// AddRaw, which writes the key and separators. Keys and texts go through JsonString, while nested
// objects and lists are inserted as finished JSON. Keys are not checked for duplicates, and
// members keep the order of the calls.
std::string JsonString(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\t':
                quoted += "\\t";
                break;
            case '\r':
                quoted += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x",
                                  static_cast<unsigned>(static_cast<unsigned char>(c)));
                    quoted += escaped;
                } else {
                    quoted += c;
                }
        }
    }
    return quoted + "\"";
}

JsonObject& JsonObject::AddRaw(std::string_view key, std::string_view json) {
    // The separator goes before every member but the first, so none trails.
    if (!members_.empty()) members_ += ", ";
    members_ += JsonString(key);
    members_ += ": ";
    members_ += json;
    return *this;
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view text) {
    return AddRaw(key, JsonString(text));
}

JsonObject& JsonObject::Add(std::string_view key, std::int64_t number) {
    return AddRaw(key, std::to_string(number));
}

JsonObject& JsonObject::Add(std::string_view key, bool flag) {
    return AddRaw(key, flag ? "true" : "false");
}

JsonObject& JsonObject::Add(std::string_view key, double number, int decimals) {
    return AddRaw(key, Decimal(number, decimals));
}

JsonObject& JsonObject::Add(std::string_view key, std::optional<std::int64_t> number) {
    return AddRaw(key, number ? std::to_string(*number) : "null");
}

JsonObject& JsonObject::Add(std::string_view key, const JsonObject& member) {
    return AddRaw(key, member.Text());
}

JsonObject& JsonObject::Add(std::string_view key, const std::vector<JsonObject>& members) {
    std::string list = "[";
    for (std::size_t at = 0; at < members.size(); ++at) {
        if (at > 0) list += ", ";
        list += members[at].Text();
    }
    return AddRaw(key, list + "]");
}
