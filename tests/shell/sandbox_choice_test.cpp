// The web-process sandbox is switched on only where bubblewrap really runs.
#include "shell/sandbox_choice.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using keldorix::shell::choose_sandbox;

class SandboxChoice : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("kdx-sandbox-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Writes an executable shell script. Opening the stream truncates the file, so calling this
    // again with the same name replaces the earlier script.
    void program(const char* name, const char* body) {
        const auto path = dir / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
    }
    fs::path dir;
};

TEST_F(SandboxChoice, OnWhenBubblewrapRunsAndTheProxyIsThere) {
    program("bwrap", "exit 0");
    program("xdg-dbus-proxy", "exit 0");
    // The unusable first entry shows that each colon-separated entry of the search path is tried
    // in turn.
    const auto choice = choose_sandbox("/nonexistent:" + dir.string());
    EXPECT_TRUE(choice.enabled) << choice.reason;
}

TEST_F(SandboxChoice, OffWithTheReasonOtherwise) {
    // Reasons come in order: a missing bwrap is reported before a missing proxy, and bwrap is
    // actually run only once both are present.
    EXPECT_EQ(choose_sandbox(dir.string()).reason, "bubblewrap (bwrap) is not installed");

    program("bwrap", "exit 0");
    EXPECT_EQ(choose_sandbox(dir.string()).reason, "xdg-dbus-proxy is not installed");

    program("xdg-dbus-proxy", "exit 0");
    program("bwrap", "echo 'bwrap: No permissions to create new namespace' >&2\nexit 1");
    const auto refused = choose_sandbox(dir.string());
    EXPECT_FALSE(refused.enabled);
    // bwrap's own error line is quoted in parentheses inside the reason.
    EXPECT_EQ(refused.reason,
              "bubblewrap cannot create its namespaces here (bwrap: No permissions to create new "
              "namespace)");

    // bwrap is asked for the namespaces WebKit needs, not just started.
    program("bwrap", "case \"$*\" in *--unshare-all*--proc*) exit 1;; esac; exit 0");
    // This bwrap fails only when --unshare-all and, later, --proc appear among its arguments. A
    // refusal here shows the probe passes both.
    EXPECT_FALSE(choose_sandbox(dir.string()).enabled);
}

}  // namespace
