// SPDX-License-Identifier: MIT
#include "common/Json.h"

#include <cstdio>

#include "common/Numbers.h"

// Builds JSON by appending finished text to a string. The typed Add methods turn their value into
// JSON and pass it to AddRaw, which places the comma and, in an object, the escaped key. Objects
// and lists are rendered when they are added, so a later change to them does not show in the
// parent. Keys are not compared, so a key added twice is written twice.
std::string EscapedText(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative, compare below 0x20
        // and be escaped as a control character.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            escaped += '\\';
            escaped += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(byte));
            escaped += code;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string JsonString(std::string_view text) {
    return "\"" + EscapedText(text) + "\"";
}

JsonObject& JsonObject::AddRaw(std::string_view key, std::string_view json) {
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
    // Only an empty optional gives null; a zero is written as 0.
    return AddRaw(key, number ? std::to_string(*number) : "null");
}

JsonObject& JsonObject::Add(std::string_view key, const JsonObject& member) {
    return AddRaw(key, member.Text());
}

JsonObject& JsonObject::Add(std::string_view key, const std::vector<JsonObject>& members) {
    JsonList list;
    for (const JsonObject& member : members)
        list.Add(member);
    return Add(key, list);
}

JsonObject& JsonObject::Add(std::string_view key, const JsonList& list) {
    return AddRaw(key, list.Text());
}

JsonObject& JsonObject::AddMembers(const JsonObject& other) {
    // Both sides need members, or joining with an empty object would leave a stray comma.
    if (!members_.empty() && !other.members_.empty()) members_ += ", ";
    members_ += other.members_;
    return *this;
}

JsonList& JsonList::AddRaw(std::string_view json) {
    // Even an empty text adds its two quotes, so items_ is empty only before the first item.
    if (!items_.empty()) items_ += ", ";
    items_ += json;
    return *this;
}

JsonList& JsonList::Add(std::string_view text) {
    return AddRaw(JsonString(text));
}

JsonList& JsonList::Add(bool flag) {
    return AddRaw(flag ? "true" : "false");
}

JsonList& JsonList::Add(const JsonObject& item) {
    return AddRaw(item.Text());
}

JsonList& JsonList::Add(const JsonList& item) {
    return AddRaw(item.Text());
}
