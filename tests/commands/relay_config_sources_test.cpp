// Where the page's relay is: the config file, then the environment, then the
// build's endpoints, each bad source ignored with one line on stderr.
#include "relay_config_sources.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "bridge/dispatcher.hpp"
#include "command_table.hpp"

namespace {

namespace fs = std::filesystem;
using namespace keldorix::commands;

const std::string kOnion = "ws://" + std::string(56, 'a').replace(0, 8, "keldorix") + ".onion";
// The build's endpoints: a URL and an empty onion, which means no onion relay.
const RelayEndpoints kBuilt{"ws://127.0.0.1:8080", ""};

// Lines written to stderr.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(RelayUrl, AcceptsWebSocketAddressesOnly) {
    for (const char* good : {"ws://127.0.0.1:8080", "wss://relay.example",
                             "wss://relay.example:443/ws", "ws://localhost", "ws://[::1]:8080",
                             "wss://relay.example/?room=x", "wss://my-relay.example.org/path/to"}) {
        EXPECT_TRUE(is_relay_url(good)) << good;
    }
    for (const char* bad : {"",
                            "ws://",
                            "wss://",
                            "http://relay.example",
                            "https://relay.example",
                            "WSS://relay.example",
                            "wss:relay.example",
                            "wss://relay.example:0",
                            "wss://relay.example:65536",
                            "wss://relay.example:",
                            "wss://relay.example:80x",
                            "wss://user@relay.example",
                            "wss://relay example",
                            "wss://relay.example/a b",
                            "wss://relay.example/#frag",
                            "wss://relay.example/\"x",
                            "wss://-relay.example",
                            "wss://[::1",
                            "ws:// relay.example",
                            "wss://relay.example\n"}) {
        EXPECT_FALSE(is_relay_url(bad)) << bad;
    }
    // A path of 2100 characters is refused, so the accepted length is capped.
    EXPECT_FALSE(is_relay_url("wss://relay.example/" + std::string(2100, 'a')));
}

TEST(OnionRelayUrl, AcceptsVersionThreeNamesOverWs) {
    const std::string name = kOnion.substr(5);
    for (const std::string& good :
         std::vector<std::string>{kOnion, kOnion + ":8080", kOnion + "/relay", kOnion + ":80/ws"}) {
        EXPECT_TRUE(is_onion_relay_url(good)) << good;
    }
    for (const std::string& bad : std::vector<std::string>{
             std::string(), "wss://" + name, "http://" + name, "ws://" + name.substr(1),
             "ws://a" + name, "ws://" + std::string(56, '1') + ".onion", "ws://" + name + ":0",
             "ws://relay.example", "ws://" + std::string(16, 'a') + ".onion"}) {
        EXPECT_FALSE(is_onion_relay_url(bad)) << bad;
    }
}

// Comments, blank lines, CRLF endings and spaces or tabs around keys and values are all tolerated.
TEST(RelayConfigFile, ReadsUrlAndOnionWithCommentsAndSpaces) {
    const auto parsed = parse_relay_config_file(
        "# the relay of our school\r\n\n  url = wss://relay.example:8443/ws \r\n\tonion=" + kOnion +
        "\n");
    ASSERT_TRUE(std::holds_alternative<RelayFileSettings>(parsed));
    const auto& settings = std::get<RelayFileSettings>(parsed);
    EXPECT_EQ(settings.url, "wss://relay.example:8443/ws");
    EXPECT_EQ(settings.onion, kOnion);

    // Empty text parses to settings with neither endpoint given, not to an error.
    const auto empty = std::get<RelayFileSettings>(parse_relay_config_file(""));
    EXPECT_FALSE(empty.url || empty.onion);
    // An empty onion says there is none, and counts as given.
    EXPECT_EQ(std::get<RelayFileSettings>(parse_relay_config_file("onion=")).onion, "");
}

TEST(RelayConfigFile, NamesTheLineAndTheProblem) {
    // Line numbers count from 1 and include comment and blank lines; unlike the onion, an empty
    // url is an error.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"url=http://relay.example", "line 1: url is not a ws:// or wss:// address"},
        {"# ok\nurl=\n", "line 2: url is not a ws:// or wss:// address"},
        {"onion=ws://relay.example", "line 1: onion is not a ws://<56 characters>.onion address"},
        {"url=ws://a\nurl=ws://b", "line 2: url is given twice"},
        {"relay=wss://relay.example", "line 1: unknown setting (only url and onion are read)"},
        {"\n\nwss://relay.example", "line 3: expected url=... or onion=..."},
    };
    for (const auto& [text, problem] : cases) {
        const auto parsed = parse_relay_config_file(text);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << text;
        EXPECT_EQ(std::get<std::string>(parsed), problem) << text;
    }
}

// Each endpoint is chosen on its own: the file's value, else the variable's, else the build's.
TEST(RelayEndpointsChoice, FileThenEnvironmentThenBuildForEachEndpoint) {
    struct Case {
        const char* what;
        std::optional<std::string> file, env_url, env_onion;
        RelayEndpoints expected;
    };
    const std::string other_onion = "ws://" + std::string(56, 'b') + ".onion";
    // In "an empty file" the file exists but sets nothing, so the URL comes from the environment
    // and the onion from the build, which is empty.
    const std::vector<Case> cases = {
        {"nothing set", std::nullopt, std::nullopt, std::nullopt, kBuilt},
        {"environment",
         std::nullopt,
         "wss://env.example",
         other_onion,
         {"wss://env.example", other_onion}},
        {"file over environment",
         "url=wss://file.example\nonion=" + kOnion,
         "wss://env.example",
         other_onion,
         {"wss://file.example", kOnion}},
        {"each endpoint on its own",
         "url=wss://file.example",
         "wss://env.example",
         other_onion,
         {"wss://file.example", other_onion}},
        {"the file's empty onion wins", "onion=", std::nullopt, other_onion, {kBuilt.url, ""}},
        {"an empty file", "", "wss://env.example", std::nullopt, {"wss://env.example", ""}},
    };
    for (const auto& c : cases) {
        std::ostringstream warnings;
        RelaySources sources{.file_path = "/home/a/.config/keldorix/relay.conf",
                             .file_text = c.file,
                             .env_url = c.env_url,
                             .env_onion = c.env_onion};
        EXPECT_EQ(choose_relay_endpoints(sources, kBuilt, warnings), c.expected) << c.what;
        // Good or absent sources must produce no warning at all.
        EXPECT_EQ(warnings.str(), "") << c.what;
    }
}

TEST(RelayEndpointsChoice, ABadSourceIsIgnoredWithOneLine) {
    const fs::path path = "/home/a/.config/keldorix/relay.conf";
    std::ostringstream warnings;
    // One bad line makes the whole file suspect, its good line included.
    RelaySources bad_file{.file_path = path,
                          .file_text = "url=wss://file.example\nonion=tor",
                          .env_url = "wss://env.example"};
    // The file is dropped whole, so its URL loses to the environment's and the onion falls back to
    // the build's empty one.
    EXPECT_EQ(choose_relay_endpoints(bad_file, kBuilt, warnings),
              (RelayEndpoints{"wss://env.example", ""}));
    EXPECT_EQ(
        lines(warnings.str()),
        std::vector<std::string>{"keldorix: ignoring " + path.string() +
                                 ": line 2: onion is not a ws://<56 characters>.onion address"});

    // Clears the captured warnings so the next check sees only its own lines.
    warnings.str("");
    RelaySources bad_variables{
        .file_path = path, .env_url = "https://relay.example", .env_onion = "ws://relay.example"};
    // Each bad variable is reported on its own line, named by its variable, and both endpoints
    // fall back to the build.
    EXPECT_EQ(choose_relay_endpoints(bad_variables, kBuilt, warnings), kBuilt);
    EXPECT_EQ(
        lines(warnings.str()),
        (std::vector<std::string>{
            "keldorix: ignoring KELDORIX_RELAY_URL: not a ws:// or wss:// address",
            "keldorix: ignoring KELDORIX_RELAY_ONION: not a ws://<56 characters>.onion address"}));

    warnings.str("");
    // A problem found while reading the file is passed through into the warning unchanged, ending
    // in a newline.
    RelaySources unreadable{.file_path = path, .file_problem = "cannot be read: Permission denied"};
    EXPECT_EQ(choose_relay_endpoints(unreadable, kBuilt, warnings), kBuilt);
    EXPECT_EQ(warnings.str(),
              "keldorix: ignoring " + path.string() + ": cannot be read: Permission denied\n");
}

// A null, empty or relative XDG_CONFIG_HOME falls back to HOME/.config.
TEST(RelayConfigPath, FollowsXdgConfigHome) {
    EXPECT_EQ(relay_config_path("/x/conf", "/home/a"), fs::path("/x/conf/keldorix/relay.conf"));
    EXPECT_EQ(relay_config_path(nullptr, "/home/a"),
              fs::path("/home/a/.config/keldorix/relay.conf"));
    EXPECT_EQ(relay_config_path("", "/home/a"), fs::path("/home/a/.config/keldorix/relay.conf"));
    // The XDG rules ignore a relative value.
    EXPECT_EQ(relay_config_path("conf", "/home/a"),
              fs::path("/home/a/.config/keldorix/relay.conf"));
}

class RelaySourcesOnDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name make each directory unique, so parallel runs and tests do
        // not share a file.
        home = fs::temp_directory_path() /
               ("kdx-relay-conf-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(home / ".config" / "keldorix");
        // Only HOME is set in the fake environment, so the file is looked for under HOME/.config.
        env["HOME"] = home.string();
    }
    void TearDown() override {
        std::error_code ignored;
        // Gives back the owner permissions a test may have stripped; the error is ignored because
        // the file may not exist.
        fs::permissions(file(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(home);
    }
    fs::path file() const { return home / ".config" / "keldorix" / "relay.conf"; }
    RelaySources read() const {
        // The lookup mimics getenv: a null pointer for an absent name, otherwise a pointer into
        // the map, valid while `env` is unchanged.
        return read_relay_sources([this](const char* name) -> const char* {
            const auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        });
    }
    fs::path home;
    std::map<std::string, std::string> env;
};

TEST_F(RelaySourcesOnDisk, ReadsTheFileAndTheVariables) {
    std::ofstream(file()) << "url=wss://file.example\n";
    env["KELDORIX_RELAY_URL"] = "wss://env.example";
    env["KELDORIX_RELAY_ONION"] = "";  // set but empty counts as unset
    const auto sources = read();
    EXPECT_EQ(sources.file_path, file());
    EXPECT_EQ(sources.file_text, "url=wss://file.example\n");
    EXPECT_EQ(sources.file_problem, "");
    EXPECT_EQ(sources.env_url, "wss://env.example");
    // An empty KELDORIX_RELAY_ONION reads as absent, not as an empty onion.
    EXPECT_EQ(sources.env_onion, std::nullopt);
}

TEST_F(RelaySourcesOnDisk, AMissingFileIsNoProblem) {
    const auto sources = read();
    // A missing file gives no text and no problem, so choosing endpoints writes nothing for it.
    EXPECT_EQ(sources.file_text, std::nullopt);
    EXPECT_EQ(sources.file_problem, "");
}

TEST_F(RelaySourcesOnDisk, AFileThatCannotServeSaysWhy) {
    // A directory at the file's path is refused before any read.
    fs::create_directory(file());
    EXPECT_EQ(read().file_problem, "not a regular file");
    fs::remove(file());

    std::ofstream(file()) << std::string(70000, '#');
    // 70000 bytes exceed 64 KiB (65536), so the size limit is checked.
    EXPECT_EQ(read().file_problem, "larger than 64 KiB");

    if (::geteuid() != 0) {  // root reads whatever the permissions say
        fs::permissions(file(), fs::perms::none);
        EXPECT_EQ(read().file_problem, "cannot be read: Permission denied");
    }
}

TEST(GetRelayConfig, AnswersTheChosenEndpointsInTheFourMemberShape) {
    const RelayEndpoints chosen{"wss://relay.example", kOnion};
    const keldorix::bridge::Dispatcher d(command_table(chosen));
    const auto outcome = d.dispatch("get_relay_config", keldorix::bridge::Json::object());
    ASSERT_TRUE(outcome.ok());
    // The dump compares text exactly, so the four members must come in this order.
    EXPECT_EQ(outcome.value().dump(),
              R"({"relay_url":"wss://relay.example","relay_onion":")" + kOnion +
                  R"(","version":"0.2.0","app_identifier":"app.keldorix.messenger"})");
}

}  // namespace
