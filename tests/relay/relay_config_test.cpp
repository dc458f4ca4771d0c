// Command-line reading: the values a deployment passes must land where they are used.
#include <gtest/gtest.h>

#include "config.hpp"

namespace keldorix::relay {
namespace {

TEST(RelayListen, ReadsHostAndPortForms) {
    struct Case {
        const char* text;
        std::optional<std::pair<std::string, std::uint16_t>> want;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", std::pair{std::string("127.0.0.1"), std::uint16_t{8080}}},
        {"[::1]:9000", std::pair{std::string("::1"), std::uint16_t{9000}}},
        {":443", std::pair{std::string("0.0.0.0"), std::uint16_t{443}}},
        {"0.0.0.0:0", std::pair{std::string("0.0.0.0"), std::uint16_t{0}}},
        {"localhost", std::nullopt},
        {"1.2.3.4:65536", std::nullopt},
        {"1.2.3.4:", std::nullopt},
        {"::1:80", std::nullopt},  // IPv6 needs brackets
        {"1.2.3.4:8o", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_listen(c.text), c.want) << c.text;
}

TEST(RelayRedisUrl, ReadsHostAndPortOrRefuses) {
    struct Case {
        const char* text;
        std::optional<std::pair<std::string, std::uint16_t>> want;
    };
    const Case cases[] = {
        {"redis://127.0.0.1:6380", std::pair{std::string("127.0.0.1"), std::uint16_t{6380}}},
        {"redis://10.0.0.5", std::pair{std::string("10.0.0.5"), std::uint16_t{6379}}},
        {"redis://cache.internal:7000/",
         std::pair{std::string("cache.internal"), std::uint16_t{7000}}},
        {"redis://[::1]:6379", std::pair{std::string("::1"), std::uint16_t{6379}}},
        {"redis://[::1]", std::pair{std::string("::1"), std::uint16_t{6379}}},
        {"127.0.0.1:6379", std::nullopt},                 // no scheme
        {"rediss://127.0.0.1:6379", std::nullopt},        // TLS is not spoken
        {"redis://user:secret@host:6379", std::nullopt},  // nor passwords
        {"redis://host:6379/2", std::nullopt},            // nor database numbers
        {"redis://::1:6379", std::nullopt},
        {"redis://host:0", std::nullopt},
        {"redis://:6379", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_redis_url(c.text), c.want) << c.text;
}

TEST(RelayCommandLine, ClusterOptions) {
    const auto shared = parse_command_line({"--redis", "redis://10.1.2.3:6390", "--reuse-port"});
    ASSERT_EQ(shared.action, CommandLine::Action::run) << shared.message;
    EXPECT_EQ(shared.config.redis_host, "10.1.2.3");
    EXPECT_EQ(shared.config.redis_port, 6390);
    EXPECT_TRUE(shared.config.reuse_port);
    // What the service passes when its setting is left empty: all in memory.
    const auto alone = parse_command_line({"--redis", ""});
    ASSERT_EQ(alone.action, CommandLine::Action::run) << alone.message;
    EXPECT_TRUE(alone.config.redis_host.empty());
    EXPECT_FALSE(alone.config.reuse_port);
}

TEST(RelayCommandLine, OptionsReachTheirSettings) {
    const auto cmd = parse_command_line({"--listen",
                                         "0.0.0.0:9443",
                                         "--tls-cert",
                                         "c.pem",
                                         "--tls-key=k.pem",
                                         "--keep-seconds",
                                         "60",
                                         "--keep-per-room=7",
                                         "--keep-bytes",
                                         "1000",
                                         "--ledger-seconds",
                                         "30",
                                         "--ledger-size",
                                         "20",
                                         "--max-frame-bytes",
                                         "4096",
                                         "--max-rooms",
                                         "3",
                                         "--queue-frames",
                                         "9",
                                         "--idle-timeout",
                                         "12",
                                         "--threads",
                                         "3"});
    ASSERT_EQ(cmd.action, CommandLine::Action::run) << cmd.message;
    const Config& c = cmd.config;
    EXPECT_EQ(c.host, "0.0.0.0");
    EXPECT_EQ(c.port, 9443);
    EXPECT_EQ(c.tls_cert, "c.pem");
    EXPECT_EQ(c.tls_key, "k.pem");
    EXPECT_EQ(c.retention.keep_for, std::chrono::seconds(60));
    EXPECT_EQ(c.retention.keep_per_room, 7u);
    EXPECT_EQ(c.retention.keep_total_bytes, 1000u);
    EXPECT_EQ(c.retention.ledger_for, std::chrono::seconds(30));
    EXPECT_EQ(c.retention.ledger_size, 20u);
    EXPECT_EQ(c.limits.max_frame_bytes, 4096u);
    EXPECT_EQ(c.limits.max_rooms_per_socket, 3u);
    EXPECT_EQ(c.limits.max_queue_frames, 9u);
    EXPECT_EQ(c.idle_timeout, std::chrono::seconds(12));
    EXPECT_EQ(c.threads, 3u);
}

TEST(RelayCommandLine, DefaultsAdmitATenMegabyteFilePacket) {
    const auto cmd = parse_command_line({});
    ASSERT_EQ(cmd.action, CommandLine::Action::run);
    EXPECT_EQ(cmd.config.host, "127.0.0.1");
    EXPECT_EQ(cmd.config.port, 8080);
    // 10,485,760 bytes as base64 in a padded, hex-encoded ciphertext: ~27.96 million.
    EXPECT_GT(cmd.config.limits.max_frame_bytes, 28'000'000u);
    EXPECT_LT(cmd.config.limits.max_frame_bytes, 30'000'000u);
}

TEST(RelayCommandLine, RejectsWhatItCannotUse) {
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},
        {"--listen"},
        {"--listen", "nohost"},
        {"--keep-seconds", "-1"},
        {"--keep-seconds", "ten"},
        {"--max-rooms", "0"},
        {"--tls-cert", "only-the-cert.pem"},
        {"--idle-timeout", "1"},
        {"--redis", "localhost"},
        {"--threads", "0"},
    };
    for (const auto& args : bad) {
        const auto cmd = parse_command_line(args);
        EXPECT_EQ(cmd.action, CommandLine::Action::error) << args[0];
        EXPECT_FALSE(cmd.message.empty());
    }
}

}  // namespace
}  // namespace keldorix::relay
