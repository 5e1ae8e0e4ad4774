// SPDX-License-Identifier: MIT
#include "daemon/MqttErrorText.h"

#include <mosquitto.h>

#include <array>
#include <cstring>
#include <utility>

namespace {

// Every code of mosquitto.h's enum mosq_err_t (libmosquitto 2.0.11).
constexpr std::array<std::pair<int, std::string_view>, 36> ErrorTexts{{
    {MOSQ_ERR_AUTH_CONTINUE, "the broker asks for more authentication (an MQTT 5 exchange)"},
    {MOSQ_ERR_NO_SUBSCRIBERS, "the message reached no subscriber"},
    {MOSQ_ERR_SUB_EXISTS, "the subscription exists already"},
    {MOSQ_ERR_CONN_PENDING, "the connection is still being made"},
    {MOSQ_ERR_SUCCESS, "no error"},
    {MOSQ_ERR_NOMEM, "out of memory"},
    {MOSQ_ERR_PROTOCOL, "the broker broke the MQTT protocol"},
    {MOSQ_ERR_INVAL, "the library refused a value it was given"},
    {MOSQ_ERR_NO_CONN, "not connected to the broker"},
    {MOSQ_ERR_CONN_REFUSED, "the broker refused the connection"},
    {MOSQ_ERR_NOT_FOUND, "not found"},
    {MOSQ_ERR_CONN_LOST, "the broker closed the connection"},
    {MOSQ_ERR_TLS, "a TLS error (the line before says which)"},
    {MOSQ_ERR_PAYLOAD_SIZE, "the message is larger than MQTT allows"},
    {MOSQ_ERR_NOT_SUPPORTED, "not supported by the library or the broker"},
    {MOSQ_ERR_AUTH, "the broker refused the user name or the password"},
    {MOSQ_ERR_ACL_DENIED, "the broker's access list denies it"},
    {MOSQ_ERR_UNKNOWN, "an error the library does not name"},
    {MOSQ_ERR_ERRNO, "a system call failed"},
    {MOSQ_ERR_EAI, "the broker's host name cannot be resolved"},
    {MOSQ_ERR_PROXY, "the SOCKS proxy failed"},
    {MOSQ_ERR_PLUGIN_DEFER, "a plugin of the broker deferred the decision"},
    {MOSQ_ERR_MALFORMED_UTF8, "a topic or a text is not valid UTF-8"},
    {MOSQ_ERR_KEEPALIVE, "the broker stopped answering (no reply within the keep-alive)"},
    {MOSQ_ERR_LOOKUP, "the broker's address cannot be looked up"},
    {MOSQ_ERR_MALFORMED_PACKET, "the broker sent a malformed packet"},
    {MOSQ_ERR_DUPLICATE_PROPERTY, "a packet holds an MQTT 5 property twice"},
    {MOSQ_ERR_TLS_HANDSHAKE, "the TLS handshake failed (the line before says why)"},
    {MOSQ_ERR_QOS_NOT_SUPPORTED, "the broker does not support the QoS asked for"},
    {MOSQ_ERR_OVERSIZE_PACKET, "a packet is larger than the broker takes"},
    {MOSQ_ERR_OCSP, "the broker's certificate failed its OCSP check"},
    {MOSQ_ERR_TIMEOUT, "the broker did not answer in time"},
    {MOSQ_ERR_RETAIN_NOT_SUPPORTED, "the broker does not keep retained messages"},
    {MOSQ_ERR_TOPIC_ALIAS_INVALID, "the broker sent a topic alias that was never set"},
    {MOSQ_ERR_ADMINISTRATIVE_ACTION, "the broker's administrator closed the connection"},
    {MOSQ_ERR_ALREADY_EXISTS, "it exists already"},
}};

// MQTT 3.1.1, section 3.2.2.3.
constexpr std::array<std::pair<int, std::string_view>, 5> ConnackTexts{{
    {1, "the broker does not take MQTT 3.1.1 (protocol version refused)"},
    {2, "the broker refused the client ID"},
    {3, "the broker's MQTT service is unavailable"},
    {4, "the broker refused the user name or the password"},
    {5, "not authorised (the broker takes no such user, password or certificate, or needs one)"},
}};

// The table's size is a template parameter, so both tables share this search. The view returned
// points at a string literal and stays valid for the whole run.
template <std::size_t N>
std::string_view Find(const std::array<std::pair<int, std::string_view>, N>& table, int code) {
    // A linear scan from the front: the tables need no sorting, and the first entry would win if a
    // code stood twice.
    for (const auto& [known, text] : table) {
        if (known == code) return text;
    }
    // An empty view means "not in the table". Both callers test for it, so no entry may have an
    // empty text.
    return {};
}

}  // namespace

// The caller hands errno over as an argument, which fixes its value before the string work here
// can change it. It is used for MOSQ_ERR_ERRNO alone, so callers can pass it along with whatever
// code they have.
std::string MqttErrorText(int code, int savedErrno) {
    const std::string_view text = Find(ErrorTexts, code);
    // Code 1000, say, becomes "libmosquitto error 1000", so a code the table lacks can still be
    // looked up from the log.
    if (text.empty()) return "libmosquitto error " + std::to_string(code);
    // With ECONNREFUSED this reads "a system call failed: Connection refused"; the table's text
    // alone would not tell one failed call from another.
    if (code == MOSQ_ERR_ERRNO) return std::string(text) + ": " + std::strerror(savedErrno);
    return std::string(text);
}

// CONNACK codes are a separate number space from MOSQ_ERR_*: 5 means "not authorised" here but is
// MOSQ_ERR_CONN_REFUSED in the other table. A code must go to the function that matches its
// source, as OnConnect does with the broker's result.
std::string MqttConnackText(int code) {
    const std::string_view text = Find(ConnackTexts, code);
    // Code 0 has no entry and would be worded as a refusal too, so the caller deals with success
    // first.
    if (text.empty())
        return "the broker refused the connection (CONNACK code " + std::to_string(code) + ")";
    return std::string(text);
}
