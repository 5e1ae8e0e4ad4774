// SPDX-License-Identifier: MIT
#pragma once
// What libmosquitto's result codes and the broker's CONNACK codes mean, in words for the log:
// the library's own texts leave some out ("Unknown error." for a keep-alive timeout).

#include <string>
#include <string_view>

// The sentence for a MOSQ_ERR_* code, without a full stop; for MOSQ_ERR_ERRNO the system's
// text of `savedErrno` follows. An unknown code is named by its number.
std::string MqttErrorText(int code, int savedErrno = 0);
// The sentence for an MQTT 3.1.1 CONNACK return code other than 0 (accepted).
std::string MqttConnackText(int code);
