// SPDX-License-Identifier: MIT
#pragma once
// The parts of the benchmarks of the service kelvorad: child processes, a mosquitto broker on a
// free loopback port with a service configuration beside it, an MQTT client that counts the state
// and availability messages of every PREFIX/NAME, and the kernel's figures of a process.

#include <fcntl.h>
#include <mosquitto.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchFigures.h"

namespace kelvora::bench {

using Clock = std::chrono::steady_clock;

// How long any one wait of a benchmark may last before it cannot measure.
constexpr auto Deadline = std::chrono::seconds(10);

class CannotMeasure : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline long long NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

inline double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[at];
}

inline int FreePort() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The socket calls take the generic address type that every address family is cast to.
    auto* generic = reinterpret_cast<sockaddr*>(&address);  // NOLINT(*-reinterpret-cast)
    if (probe < 0 || bind(probe, generic, length) != 0 ||
        getsockname(probe, generic, &length) != 0) {
        throw CannotMeasure("no free loopback port");
    }
    close(probe);
    return ntohs(address.sin_port);
}

// A child process with, on request, pipes to its standard input and from its standard output.
class Child {
  public:
    Child(std::vector<std::string> command, const std::vector<std::string>& environment,
          bool withPipes, int keepFd = -1)
        : program_(std::filesystem::path(command.front()).filename().string()) {
        int toChild[2] = {-1, -1};
        int fromChild[2] = {-1, -1};
        if (withPipes && (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0))
            throw CannotMeasure("no pipe for a child");
        std::vector<char*> argv;
        argv.reserve(command.size() + 1);
        for (std::string& argument : command)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0) throw CannotMeasure("fork failed");
        if (pid_ == 0) {
            if (withPipes) {
                dup2(toChild[0], STDIN_FILENO);
                dup2(fromChild[1], STDOUT_FILENO);
            }
            if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
            for (const std::string& variable : environment) {
                const std::size_t equals = variable.find('=');
                setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (withPipes) {
            close(toChild[0]);
            close(fromChild[1]);
            in_ = toChild[1];
            out_ = fdopen(fromChild[0], "r");
        }
    }
    ~Child() {
        if (in_ >= 0) close(in_);
        if (out_) std::fclose(out_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }

    // Writes one line and reads one answer line, as a number.
    long long Ask(const std::string& line) {
        if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw CannotMeasure(program_ + " does not read");
        return std::atoll(ReadLine().c_str());
    }

    // The next line that the child writes (on a child with pipes).
    std::string ReadLine() {
        char answer[128] = {};
        if (!std::fgets(answer, sizeof answer, out_))
            throw CannotMeasure(program_ + " did not answer");
        return answer;
    }

    // SIGTERM and the child's resource use; CannotMeasure when it does not end cleanly.
    rusage Stop() {
        kill(pid_, SIGTERM);
        int status = 0;
        rusage usage{};
        if (wait4(pid_, &status, 0, &usage) != pid_ || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            reaped_ = true;
            throw CannotMeasure(program_ + " did not stop cleanly (status " +
                                std::to_string(status) + ")");
        }
        reaped_ = true;
        return usage;
    }

  private:
    std::string program_;
    pid_t pid_ = -1;
    int in_ = -1;
    FILE* out_ = nullptr;
    bool reaped_ = false;
};

inline double Seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// The CPU time that the kernel counts for every thread of a process, in nanoseconds.
inline long long RunTimeNs(pid_t pid) {
    long long total = 0;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream schedstat(task.path() / "schedstat");
        long long ns = 0;
        if (schedstat >> ns) total += ns;
    }
    return total;
}

inline double PeakRssMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    throw CannotMeasure("no VmHWM for process " + std::to_string(pid));
}

// The broker: mosquitto on a free loopback port, with a configuration of its own.
class Broker {
  public:
    // noDelay: the broker sends each message at once (set_tcp_nodelay); mosquitto's default
    // leaves Nagle's algorithm on, which holds a small message back while an earlier one is
    // unacknowledged (with QoS 1 acknowledgements that cost about 40 ms a command).
    Broker(const std::string& mosquitto, bool noDelay) : port_(FreePort()) {
        char folder[] = "/tmp/kelvora-bench-XXXXXX";
        if (!mkdtemp(folder)) throw CannotMeasure("no temporary folder");
        folder_ = folder;
        std::ofstream(folder_ / "mosquitto.conf")
            << "listener " << port_ << " 127.0.0.1\nallow_anonymous true\nlog_type error\n"
            << "log_type warning\n"
            << (noDelay ? "set_tcp_nodelay true\n" : "");
        std::ofstream(folder_ / "kelvorad.conf")
            << "[service]\nstatus-interval-ms = 0\nlog-level = warning\n";
        process_.emplace(
            std::vector<std::string>{mosquitto, "-c", (folder_ / "mosquitto.conf").string()},
            std::vector<std::string>{}, false);
    }
    ~Broker() {
        process_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    int Port() const { return port_; }
    pid_t Pid() const { return process_->Pid(); }
    std::string Config() const { return (folder_ / "kelvorad.conf").string(); }

  private:
    int port_;
    std::filesystem::path folder_;
    std::optional<Child> process_;
};

// The benchmark's MQTT client: publishes commands and collects the state and availability
// messages that arrive, in its network thread.
class Client {
  public:
    explicit Client(int port) : client_(NewClient(this)) {
        if (!client_) throw CannotMeasure("mosquitto_new failed");
        mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_message_callback_set(
            client_, [](mosquitto*, void* self, const mosquitto_message* message) {
                static_cast<Client*>(self)->Arrived(message);
            });
        const Clock::time_point until = Clock::now() + Deadline;
        while (mosquitto_connect(client_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
            if (Clock::now() > until) throw CannotMeasure("the broker does not listen");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        mosquitto_subscribe(client_, nullptr, "+/+/state", 0);
        mosquitto_subscribe(client_, nullptr, "+/+/availability", 0);
        if (mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS)
            throw CannotMeasure("mosquitto_loop_start failed");
    }
    ~Client() {
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
        mosquitto_lib_cleanup();
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void Publish(const std::string& topic, const std::string& payload) {
        if (mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                              payload.data(), 0, false) != MOSQ_ERR_SUCCESS)
            throw CannotMeasure("the publish on " + topic + " failed");
    }

    // The names of the devices online, once there are `count`.
    std::vector<std::string> WaitOnline(std::size_t count,
                                        std::chrono::milliseconds deadline = Deadline) {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, deadline, [&] { return online_.size() >= count; }))
            throw CannotMeasure("fewer than " + std::to_string(count) + " devices came online");
        return online_;
    }

    // Waits until `count` state messages of the device arrived since the last Forget.
    void WaitStates(const std::string& name, int count,
                    std::chrono::milliseconds deadline = Deadline) {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, deadline, [&] { return states_[name] >= count; }))
            throw CannotMeasure("kelvorad published " + std::to_string(states_[name]) + " of " +
                                std::to_string(count) + " states of " + name);
    }

    // Forgets the states counted so far (ForgetAll: and the devices seen online).
    void Forget() {
        const std::lock_guard lock(mutex_);
        states_.clear();
    }
    void ForgetAll() {
        const std::lock_guard lock(mutex_);
        states_.clear();
        online_.clear();
    }

  private:
    static mosquitto* NewClient(void* self) {
        mosquitto_lib_init();
        return mosquitto_new(nullptr, true, self);
    }

    void Arrived(const mosquitto_message* message) {
        const std::string topic = message->topic;
        const std::string payload(static_cast<const char*>(message->payload),
                                  static_cast<std::size_t>(message->payloadlen));
        const std::size_t first = topic.find('/');
        const std::size_t second = topic.find('/', first + 1);
        const std::string name = topic.substr(first + 1, second - first - 1);
        {
            const std::lock_guard lock(mutex_);
            if (topic.ends_with("/availability") && payload == "online") {
                if (std::find(online_.begin(), online_.end(), name) == online_.end())
                    online_.push_back(name);
            } else if (topic.ends_with("/state") && !message->retain) {
                ++states_[name];
            }
        }
        arrived_.notify_all();
    }

    mosquitto* client_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> online_;
    std::map<std::string, int> states_;
};

// An informative figure: the median of `values`, with their spread over `over`.
inline void PrintMedian(const std::string& name, const std::vector<double>& values, int decimals,
                        const std::string& unit, const std::string& over) {
    PrintInformative(name, Fixed(Median(values), decimals), unit,
                     SpreadText(values, decimals, over));
}

// The set topic of bit 3 of the Kelvora NAME under PREFIX.
inline std::string BitTopic(const std::string& name, const std::string& prefix = "kelvora") {
    return prefix + "/" + name + "/bit/3/set";
}

}  // namespace kelvora::bench
