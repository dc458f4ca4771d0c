// The executable as an operator meets it: command line, signals, time-outs, TLS,
// and what it writes to its output.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "relay_harness.hpp"

namespace keldorix::relay::testing {
namespace {

TEST(RelayProcess, HelpExplainsTheOptions) {
    // Help must exit 0 and name every option, the default listen address, the refusal frame type
    // and the digest. There is one check per string, so any missing one names itself in the
    // failure.
    const auto r = run_relay_command({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    for (const char* option : {"--listen",
                               "127.0.0.1:8080",
                               "--tls-cert",
                               "--tls-key",
                               "--keep-seconds",
                               "--keep-per-room",
                               "--keep-bytes",
                               "--ledger-seconds",
                               "--ledger-size",
                               "--idle-timeout",
                               "--threads",
                               "--keep-room-bytes",
                               "--keep-sender-bytes",
                               "--write-timeout",
                               "--max-total-queue-bytes",
                               "--max-sockets-per-address",
                               "--address-joins-per-second",
                               "--socket-joins-per-second",
                               "--max-presence-bytes",
                               "--announcements-per-minute",
                               "--requests-per-minute",
                               "join_refused",
                               "SHA-256"}) {
        EXPECT_NE(r.output.find(option), std::string::npos) << option;
    }
}

TEST(RelayProcess, StartupFailuresExitNonZeroWithAReason) {
    // Kept running so that the case listening on its port finds the address taken.
    RelayProcess first;
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* says;
    };
    // Exit code 2 for arguments rejected outright: an unknown option, a port past 65535, or a
    // certificate without its key. Exit code 1 for arguments that parse but fail at startup: a
    // port in use, a host name where an IP is required, or unreadable TLS files.
    const Case cases[] = {
        {{"--frobnicate"}, 2, "unknown option"},
        {{"--listen", "127.0.0.1:99999"}, 2, "--listen"},
        {{"--tls-cert", "cert.pem"}, 2, "go together"},
        {{"--listen", "127.0.0.1:" + std::to_string(first.port())}, 1, "cannot listen"},
        {{"--listen", "example.org:80"}, 1, "not an IP address"},
        {{"--listen", "127.0.0.1:0", "--tls-cert", "/nonexistent/c.pem", "--tls-key",
          "/nonexistent/k.pem"},
         1,
         "--tls-cert"},
    };
    for (const auto& c : cases) {
        // The first one or two arguments are enough to tell the cases apart in a failure.
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        const auto r = run_relay_command(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
    EXPECT_EQ(first.terminate(), 0);
}

TEST(RelayProcess, SigtermClosesEverySocketGracefullyAndExitsZero) {
    RelayProcess relay;
    WsClient anna(relay.port()), bob(relay.port());
    anna.join("0123456789abcdef", "anna");
    bob.join("0123456789abcdef", "bob");
    anna.next_of_type("joined");
    bob.next_of_type("joined");

    // The stop is timed: with both clients reading, the drain should end long before its deadline.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(relay.terminate(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s)
        << "drain should not wait out its deadline";
    for (WsClient* c : {&anna, &bob}) {
        // Both clients must see a WebSocket close frame within a second, and its code is checked,
        // so each socket was closed by the protocol rather than just dropped.
        EXPECT_TRUE(c->wait_closed(1s));
        EXPECT_EQ(c->close_code(), 1001) << "going away";
    }
}

TEST(RelayProcess, SigtermExitsZeroEvenWhenAClientNeverAnswers) {
    // A client that never reads cannot finish the drain. With a one-second drain timeout the relay
    // must give up, exit 0 and be gone in under 4 s, although terminate would wait 5 s.
    RelayProcess relay({"--drain-timeout", "1"});
    WsClient stalled(relay.port(), {.reading = false});
    stalled.join("0123456789abcdef", "stalled");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(relay.terminate(5s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
}

TEST(RelayProcess, SilentPeersAreClosedAfterTheIdleTimeout) {
    // Idle timeout of 2 s. The silent client never reads, so it never answers a ping.
    RelayProcess relay({"--idle-timeout", "2"});
    WsClient anna(relay.port());  // reads, so it answers the relay's pings
    WsClient silent(relay.port(), {.reading = false});
    anna.join("0123456789abcdef", "anna");
    silent.join("0123456789abcdef", "silent");
    anna.next_of_type("joined");

    // Six seconds allows for the timeout plus the time to notice it. The peer_left that anna sees
    // is how the close shows to other members.
    const auto left = anna.next_of_type("peer_left", 6s);
    ASSERT_TRUE(left) << "a peer that answers no ping must be closed";
    EXPECT_EQ((*left)["nick"], "silent");

    // Anna sends nothing during the sleep, so her staying online shows that answering pings, not
    // only sending frames, keeps a socket alive.
    std::this_thread::sleep_for(1500ms);  // anna has now been quiet for over 2 s herself
    const auto stats = json::parse(http_get(relay.port(), "/api/stats").body);
    EXPECT_EQ(stats["online"], 1) << "a client that answers pings stays";
    EXPECT_EQ(relay.terminate(), 0);
}

TEST(RelayProcess, LogsNoAddressesNicksOrContents) {
    RelayProcess relay;
    {
        WsClient anna(relay.port()), bob(relay.port());
        anna.join("0123456789abcdef", "secret-nick");
        bob.join("0123456789abcdef", "other-nick");
        anna.packet("0123456789abcdef", 1, text_payload("c0ffee"));
        bob.next_of_type("packet");
        http_get(relay.port(), "/api/stats");
        anna.send_text("not json");
    }
    ASSERT_EQ(relay.terminate(), 0);
    const std::string expected =
        "keldorix-relay listening on 127.0.0.1:" + std::to_string(relay.port()) +
        "\nkeldorix-relay stopped\n";
    EXPECT_EQ(relay.output(), expected);
}

TEST(RelayProcess, ServesWssAndHttpsWithACertificate) {
    const TestCertificate certificate;
    // The certificate is made with the openssl tool; without it there is nothing to serve TLS
    // with, so the test is skipped rather than failed.
    if (!certificate.made()) GTEST_SKIP() << "openssl could not make a certificate";

    RelayProcess relay(certificate.relay_args());
    {
        // Both WebSocket clients speak TLS on the same port that HTTPS is then asked on.
        WsClient anna(relay.port(), {.tls = true}), bob(relay.port(), {.tls = true});
        anna.join("0123456789abcdef", "anna");
        bob.join("0123456789abcdef", "bob");
        anna.next_of_type("joined");
        bob.next_of_type("joined");
        anna.packet("0123456789abcdef", 1, text_payload("aa"));
        EXPECT_TRUE(bob.next_of_type("packet"));

        const auto health = http_request(relay.port(), "GET", "/health", {}, /*tls=*/true);
        EXPECT_EQ(health.status, 200);
        EXPECT_EQ(health.body, R"({"ok":true})");
        EXPECT_EQ(health.header("Access-Control-Allow-Origin"), "*");
    }
    EXPECT_EQ(relay.terminate(), 0);
}

// Whether a client that speaks only `version` (and, for TLS 1.2, offers only
// `ciphers`) completes a handshake with the relay.
bool handshakes(std::uint16_t port, int version, const std::string& ciphers) {
    namespace net = boost::asio;
    namespace ssl = net::ssl;
    net::io_context ioc;
    // Certificate checks are off because the test certificate is self-made; only the protocol and
    // suite negotiation are under test.
    ssl::context tls(ssl::context::tls_client);
    tls.set_verify_mode(ssl::verify_none);
    // Minimum and maximum are pinned to one version, so the client cannot fall back to another and
    // the result is about exactly that version.
    SSL_CTX_set_min_proto_version(tls.native_handle(), version);
    SSL_CTX_set_max_proto_version(tls.native_handle(), version);
    // Level 0: the client offers the old suites whatever this machine's defaults say.
    if (!ciphers.empty() &&
        SSL_CTX_set_cipher_list(tls.native_handle(), (ciphers + ":@SECLEVEL=0").c_str()) != 1) {
        // A suite this OpenSSL lacks is reported as a failure. A plain false would otherwise pass
        // the cases that expect a refusal.
        ADD_FAILURE() << "this OpenSSL does not know " << ciphers;
        return false;
    }
    ssl::stream<net::ip::tcp::socket> stream(ioc, tls);
    stream.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
    boost::system::error_code ec;
    // The error-code overload turns a refused handshake into false instead of an exception. The
    // connect before it still throws if the port is closed.
    stream.handshake(ssl::stream_base::client, ec);
    return !ec;
}

// TLS 1.2 with forward secrecy and authenticated encryption only; TLS 1.3 as
// OpenSSL has it.
TEST(RelayProcess, TlsOffersOnlyEphemeralKeysAndAeadSuites) {
    // An RSA key, so the RSA-authenticated suites in the table can be negotiated at all. Any
    // refusal then comes from the relay's suite list, not from the key type.
    const TestCertificate certificate(TestCertificate::Key::rsa);
    if (!certificate.made()) GTEST_SKIP() << "openssl could not make a certificate";
    RelayProcess relay(certificate.relay_args());
    struct Case {
        int version;
        const char* ciphers;
        bool accepted;
    };
    // TLS 1.3 gets an empty cipher string because SSL_CTX_set_cipher_list governs only TLS 1.2 and
    // below; its suites stay as OpenSSL sets them.
    const Case cases[] = {
        {TLS1_2_VERSION, "AES128-GCM-SHA256", false},          // static RSA key exchange
        {TLS1_2_VERSION, "AES256-SHA256", false},              // static RSA, CBC
        {TLS1_2_VERSION, "ECDHE-RSA-AES128-SHA", false},       // CBC with SHA-1
        {TLS1_2_VERSION, "ECDHE-RSA-AES256-SHA384", false},    // CBC
        {TLS1_2_VERSION, "DHE-RSA-AES128-GCM-SHA256", false},  // finite-field DH
        {TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256", true},
        {TLS1_2_VERSION, "ECDHE-RSA-AES256-GCM-SHA384", true},
        {TLS1_2_VERSION, "ECDHE-RSA-CHACHA20-POLY1305", true},
        {TLS1_3_VERSION, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ciphers);
        EXPECT_EQ(handshakes(relay.port(), c.version, c.ciphers), c.accepted);
    }
    EXPECT_EQ(relay.terminate(), 0);
}

// Given file capabilities (how an ordinary user binds port 443), the relay is a
// secure-execution program: glibc ignores GLIBC_TUNABLES, so it must not start
// itself again for its heap settings, or it would do so for ever.
TEST(RelayProcess, StartsWithFileCapabilitiesAsAnOrdinaryUser) {
    // Root is needed both to give the copy a capability and for setpriv to switch to another user.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file capabilities";
    // The process id in the name keeps parallel runs from sharing a directory.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("keldorix-relay-caps-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto binary = dir / "keldorix-relay";
    std::filesystem::copy_file(KELDORIX_RELAY_BINARY, binary);
    // The new user does not own the directory, so group and others need read and execute to reach
    // the binary inside it.
    std::filesystem::permissions(
        dir, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                 std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                 std::filesystem::perms::others_exec);
    const std::string setcap =
        "setcap cap_net_bind_service+ep '" + binary.string() + "' 2>/dev/null";
    // A nonzero status from the shell means the capability was not set. The directory is removed
    // before skipping, since the cleanup at the end is not reached.
    if (std::system(setcap.c_str()) != 0) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "setcap failed (no setcap, or a filesystem without extended attributes)";
    }
    try {
        // The first list is the command the relay is started under: setpriv drops to another uid
        // and gid, clears supplementary groups, then runs the capability-bearing copy. A 200 from
        // /health shows that it started and is serving.
        RelayProcess relay(
            {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", binary.string()},
            {"--threads", "1"});
        EXPECT_EQ(http_get(relay.port(), "/health").status, 200);
        EXPECT_EQ(relay.terminate(), 0);
    } catch (const std::exception& e) {
        // Turning a throw into a failure lets the temporary directory still be removed below.
        ADD_FAILURE() << e.what();
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace keldorix::relay::testing
