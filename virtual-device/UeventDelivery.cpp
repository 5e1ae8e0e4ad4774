// SPDX-License-Identifier: MIT
// umockdev hands each uevent to the socket of every client's udev monitor (`event<N>` in the
// testbed's root: a socket, a connect, a sendmsg, a close, in one thread) and aborts the whole
// launcher when one is gone or refuses it, which happens whenever a program of the command closes
// its monitor (ends libusb) or exits while a device is unplugged or plugged in. A closed monitor
// cannot miss an event: the launcher's own connect and sendmsg, which umockdev's library calls
// before the C library's, take such a client as served. Every other call is passed on unchanged.

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

using Connect = int (*)(int, const sockaddr*, socklen_t);
using SendMessage = ssize_t (*)(int, const msghdr*, int);

template <typename Function>
Function Next(const char* name) {
    // dlsym hands out a function as an object pointer; POSIX guarantees the round trip.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));  // NOLINT(*-reinterpret-cast)
}

// The socket of this thread whose client was gone at the connect.
thread_local int goneClient = -1;

bool IsClientEventSocket(const sockaddr* address, socklen_t length) {
    if (address == nullptr || address->sa_family != AF_UNIX || length <= sizeof(sa_family_t)) {
        return false;
    }
    sockaddr_un unixAddress{};
    std::memcpy(&unixAddress, address, std::min<std::size_t>(length, sizeof unixAddress));
    const std::string_view path(unixAddress.sun_path,
                                strnlen(unixAddress.sun_path, sizeof unixAddress.sun_path));
    const auto slash = path.rfind('/');
    return slash != std::string_view::npos && path.substr(slash + 1).starts_with("event");
}

ssize_t Length(const msghdr* message) {
    ssize_t length = 0;
    for (std::size_t part = 0; part < message->msg_iovlen; ++part) {
        length += static_cast<ssize_t>(message->msg_iov[part].iov_len);
    }
    return length;
}

}  // namespace

// The C library's own names and parameters are the point here.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" int connect(int socket, const sockaddr* address, socklen_t length) {
    static const auto next = Next<Connect>("connect");
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    const int result = next(socket, address, length);
    if (result != 0 && (errno == ENOENT || errno == ECONNREFUSED) &&
        IsClientEventSocket(address, length)) {
        goneClient = socket;
        return 0;
    }
    return result;
}

extern "C" ssize_t sendmsg(int socket, const msghdr* message, int flags) {
    static const auto next = Next<SendMessage>("sendmsg");
    if (socket == goneClient) {
        goneClient = -1;
        return Length(message);
    }
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    const ssize_t sent = next(socket, message, flags);
    if (sent < 0 && errno == ECONNREFUSED) {
        return Length(message);
    }
    return sent;
}
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
