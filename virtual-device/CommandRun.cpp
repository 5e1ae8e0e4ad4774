// SPDX-License-Identifier: MIT
#include "virtual-device/CommandRun.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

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

// A signal for the processes the command left running, handed on by the waiting loop.
void KeepLateSignal(int signalNumber) {
    pendingSignal.store(signalNumber);
}

void InstallHandler(void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    for (const int signalNumber : kForwardedSignals) {
        sigaction(signalNumber, &action, nullptr);
    }
}

// Our children: after the command's end, the processes it left behind, which came to us.
std::vector<pid_t> Children() {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return children;
    const std::string self = std::to_string(getpid());
    while (const dirent* entry = readdir(proc)) {
        const char* name = entry->d_name;
        if (name[0] < '1' || name[0] > '9') continue;
        std::ifstream stat(std::string("/proc/") + name + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...; comm may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::string state;
        std::string parent;
        std::istringstream fields(line.substr(close + 1));
        fields >> state >> parent;
        if (parent == self) children.push_back(static_cast<pid_t>(std::atoi(name)));
    }
    closedir(proc);
    return children;
}

// The command may leave processes in the background that still use the device: the testbed
// stays until they have ended too. They come to us as our children when their parent ends; the
// signals that would end us go on to them.
void WaitForTheLeftBehind() {
    InstallHandler(KeepLateSignal, 0);  // no restart: the wait hands the signal on
    for (;;) {
        // One that came as the command ended goes on as well.
        if (const int signalNumber = pendingSignal.exchange(0); signalNumber != 0) {
            for (const pid_t child : Children()) {
                kill(child, signalNumber);
            }
        }
        if (waitpid(-1, nullptr, 0) >= 0) continue;
        if (errno == ECHILD) return;
        if (errno != EINTR) {
            std::cerr << "cannot wait for the command's background processes: "
                      << std::strerror(errno) << "\n";
            return;
        }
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

    InstallHandler(ForwardSignal, SA_RESTART);
    // Orphans of the command come to us rather than to init, so that we can wait for them.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::cerr << program << ": cannot wait for the command's background processes: "
                  << std::strerror(errno) << "\n";
    }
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
    WaitForTheLeftBehind();
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

}  // namespace kelvora::vdev
