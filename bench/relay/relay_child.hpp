// The relay under test as a child process, and the CPU time it has used:
// shared by the load generators in this folder.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace keldorix::bench {

// CPU seconds (user + system) a process has used so far.
inline double proc_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));  // after "pid (comm) "
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The relay process, started with --listen 127.0.0.1:0; the port is read from its output.
struct RelayChild {
    pid_t pid = -1;
    std::uint16_t port = 0;

    RelayChild(const std::string& binary, const std::vector<std::string>& extra) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> args{binary, "--listen", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        std::string line;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        const auto colon = line.rfind(':');
        if (colon == std::string::npos) throw std::runtime_error("relay did not start: " + line);
        port = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
    }
    RelayChild(const RelayChild&) = delete;
    RelayChild& operator=(const RelayChild&) = delete;
    ~RelayChild() {
        if (pid > 0) stop();
    }

    // SIGTERM; exit code and seconds until it was gone.
    std::pair<int, double> stop() {
        const auto t0 = std::chrono::steady_clock::now();
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, took};
    }
};

}  // namespace keldorix::bench
