// SPDX-License-Identifier: MIT
#include "virtual-device/CommandRun.h"

#include <pthread.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace kelvora::vdev {

namespace {

constexpr int kCannotRunExitCode = 127;
constexpr int kForwardedSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<pid_t> childPid{0};
// A signal that came before the command was started; it goes on once the command is there.
std::atomic<int> pendingSignal{0};

void ForwardSignal(int signalNumber) {
    const pid_t pid = childPid.load();
    if (pid > 0) {
        kill(pid, signalNumber);
    } else {
        pendingSignal.store(signalNumber);
    }
}

void InstallForwarding() {
    struct sigaction action {};
    action.sa_handler = ForwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kForwardedSignals) {
        sigaction(signalNumber, &action, nullptr);
    }
}

sigset_t ForwardedSet() {
    sigset_t forwarded;
    sigemptyset(&forwarded);
    for (const int signalNumber : kForwardedSignals) {
        sigaddset(&forwarded, signalNumber);
    }
    return forwarded;
}

}  // namespace

int RunForwardingSignals(const std::vector<std::string>& command,
                         const std::function<void()>& inChild, const std::string& program) {
    std::vector<std::string> arguments = command;  // execve takes its arguments as char*
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    InstallForwarding();
    // Held back over the fork: the child must not run our handler, and the parent forwards what
    // came meanwhile once it knows the child. A caller may have held them back already (the
    // gadget, while it plugs in the device); from here on they are let through.
    const sigset_t forwarded = ForwardedSet();
    pthread_sigmask(SIG_BLOCK, &forwarded, nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        pthread_sigmask(SIG_UNBLOCK, &forwarded, nullptr);
        throw std::runtime_error(std::string("cannot start the command: ") + std::strerror(error));
    }
    if (pid == 0) {
        for (const int signalNumber : kForwardedSignals) {
            std::signal(signalNumber, SIG_DFL);
        }
        pthread_sigmask(SIG_UNBLOCK, &forwarded, nullptr);
        if (inChild) {
            inChild();
        }
        execvp(argv[0], argv.data());
        const std::string message =
            program + ": cannot run '" + command[0] + "': " + std::strerror(errno) + "\n";
        (void)!write(STDERR_FILENO, message.data(), message.size());
        _exit(kCannotRunExitCode);
    }
    childPid.store(pid);
    pthread_sigmask(SIG_UNBLOCK, &forwarded, nullptr);
    if (const int early = pendingSignal.exchange(0); early != 0) {
        kill(pid, early);
    }

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error(std::string("cannot wait for the command: ") +
                                     std::strerror(errno));
        }
    }
    childPid.store(0);
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

}  // namespace kelvora::vdev
