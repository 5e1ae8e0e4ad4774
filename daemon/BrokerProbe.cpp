// SPDX-License-Identifier: MIT
#include "daemon/BrokerProbe.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

// Tests a broker with a non-blocking connect: Start resolves the address and begins it, the caller
// waits until the socket is writable, and Finish reads the outcome. The socket is the only state,
// and Cancel both closes it and marks it as gone, so it can be called repeatedly.
BrokerProbe::~BrokerProbe() {
    Cancel();
}

void BrokerProbe::Cancel() {
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
}

bool BrokerProbe::Start(const BrokerAddress& address, std::string& failure) {
    // A probe still under way is dropped first, or its descriptor would leak when socket_ is
    // overwritten.
    Cancel();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.port);
    // The lookup blocks; only the connect after it runs in the background.
    if (const int result = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found);
        result != 0) {
        failure = gai_strerror(result);
        return false;
    }
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
    // The first address, as the MQTT library takes it for a connection.
    const int fd = socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          found->ai_protocol);
    if (fd < 0) {
        failure = std::strerror(errno);
        return false;
    }
    // EINPROGRESS is the usual answer of a non-blocking connect, so it counts as started.
    if (connect(fd, found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS) {
        // Read errno before close, which may change it.
        failure = std::strerror(errno);
        close(fd);
        return false;
    }
    socket_ = fd;
    return true;
}

BrokerProbe::Outcome BrokerProbe::Finish(std::string& failure) {
    if (socket_ < 0) return Outcome::Refused;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == EINPROGRESS || error == EALREADY) return Outcome::Pending;
    Cancel();
    if (error == 0) return Outcome::Accepted;
    failure = std::strerror(error);
    return Outcome::Refused;
}
