// SPDX-License-Identifier: MIT
#pragma once
// Whether a broker accepts TCP connections again, without leaving the one the service is on: a
// connect in the background on a socket of its own, which the poll loop waits on for writing.
// Nothing is sent; the socket is closed as soon as the answer is known.

#include <chrono>
#include <string>

#include "daemon/Config.h"

class BrokerProbe {
  public:
    BrokerProbe() = default;
    BrokerProbe(const BrokerProbe&) = delete;
    BrokerProbe& operator=(const BrokerProbe&) = delete;
    ~BrokerProbe();

    // Starts a connect to `address`; false, with the reason, when it cannot even start (a host
    // name that does not resolve, say).
    bool Start(const BrokerAddress& address, std::string& failure);
    // The socket to wait on for writing; -1 while no connect is under way.
    int Socket() const { return socket_; }
    enum class Outcome { Pending, Accepted, Refused };
    // After the socket turned writable (or an error): whether the broker took the connection.
    // The socket is closed either way; `failure` says why it was refused.
    Outcome Finish(std::string& failure);
    void Cancel();

  private:
    int socket_ = -1;
};
