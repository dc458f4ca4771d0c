/*
 * Decides whether WebKit's sandbox can run by finding bwrap and xdg-dbus-proxy on a PATH-style
 * list and then test-running bwrap once. choose_sandbox checks in order and stops at the first
 * failure with a sentence for the log. bwrap_fails spawns bwrap around `true` with its stderr
 * piped back, so a failing run's first line of output becomes part of that sentence.
 */
#include "shell/sandbox_choice.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <vector>

extern char** environ;

namespace keldorix::shell {
namespace {

// Tries each non-empty ':'-separated directory in order and returns the first executable match;
// "/a::/b" tries /a, then /b. Looping while start <= size still tries the last segment; after it,
// start passes the size.
std::optional<std::string> find_program(std::string_view search_path, std::string_view name) {
    std::size_t start = 0;
    while (start <= search_path.size()) {
        std::size_t end = search_path.find(':', start);
        if (end == std::string_view::npos) end = search_path.size();
        const std::string_view dir = search_path.substr(start, end - start);
        if (!dir.empty()) {
            const auto candidate = std::filesystem::path(dir) / name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Runs bwrap the way the web process will be run (own user, pid, network and
// IPC namespaces, a fresh /proc) around `true`; the first line bwrap
// writes on failure is the reason.
std::optional<std::string> bwrap_fails(const std::string& bwrap) {
    int pipe_fds[2];
    // O_CLOEXEC keeps both ends out of bwrap except where dup2 puts the write end on its stderr.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "no pipe for the bubblewrap check";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input and output go to /dev/null; only stderr reaches the pipe.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    std::vector<std::string> args = {bwrap,
                                     "--unshare-all",
                                     "--die-with-parent",
                                     "--ro-bind",
                                     "/",
                                     "/",
                                     "--proc",
                                     "/proc",
                                     "--dev",
                                     "/dev",
                                     "true"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must live until the spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, bwrap.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);

    // The write end was closed above, so read returns 0 once bwrap's copy closes; left open, the
    // loop would never end.
    std::string output;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Reads on to the end but keeps at most 1024 bytes plus one chunk, so a noisy bwrap cannot
        // grow the string much.
        if (output.size() < 1024) output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    // A failed spawn still gets here: no child holds the write end, so the read ends at once, and
    // there is no child to wait for.
    if (spawned != 0) return "bubblewrap could not be started";

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Only a normal exit with status 0 is success; a signal or a non-zero status is a failure.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    // Stderr "x\ny" adds " (x)" to the reason; empty output adds nothing.
    const std::string first_line = output.substr(0, output.find('\n'));
    return "bubblewrap cannot create its namespaces here" +
           (first_line.empty() ? std::string() : " (" + first_line + ")");
}

}  // namespace

SandboxChoice choose_sandbox(std::string_view search_path) {
    // Order is bwrap, xdg-dbus-proxy, then the test run, so the reason names the first piece that
    // fails.
    const auto bwrap = find_program(search_path, "bwrap");
    if (!bwrap) return {false, "bubblewrap (bwrap) is not installed"};
    if (!find_program(search_path, "xdg-dbus-proxy")) {
        return {false, "xdg-dbus-proxy is not installed"};
    }
    if (auto failure = bwrap_fails(*bwrap)) return {false, std::move(*failure)};
    return {true, {}};
}

}  // namespace keldorix::shell
