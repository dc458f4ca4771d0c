// How the relay takes a client's bytes off the socket: many messages in one TCP
// segment, one message spread over many, frames of Beast's own (ping) among them,
// over plain TCP and TLS; and a socket paused for back-pressure with several of
// its messages already read, which must be handled after the pause, not during it.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "relay_harness.hpp"

namespace keldorix::relay::testing {
namespace {

constexpr const char* room = "0123456789abcdef";

std::string packet_frame(const std::string& to_room, int seq, const std::string& ct) {
    return client_frame(ordered_json{
        {"type", "packet"}, {"chatHash", to_room}, {"seq", seq}, {"payload", text_payload(ct)}}
                            .dump());
}

struct Cut {
    const char* name;
    bool tls;
    std::size_t piece;  // bytes per write; 0: everything in one write
};

// Twenty packets and a ping, cut into segments in several ways: the receiver gets
// every packet once and in order, and the sender's socket stays open.
TEST(RelayReading, MessagesArriveWholeHoweverTheSegmentsCutThem) {
    const TestCertificate certificate;
    const Cut cuts[] = {
        {"plain, all in one segment", false, 0},
        {"plain, byte by byte", false, 1},
        {"plain, 7-byte pieces across message boundaries", false, 7},
        {"TLS, all in one record", true, 0},
        {"TLS, byte by byte, a record each", true, 1},
        {"TLS, 700-byte records", true, 700},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.name);
        if (cut.tls && !certificate.made()) {
            ADD_FAILURE() << "openssl could not make a certificate";
            continue;
        }
        RelayProcess relay(cut.tls ? certificate.relay_args() : std::vector<std::string>{});
        WsClient anna(relay.port(), {.tls = cut.tls}), bob(relay.port(), {.tls = cut.tls});
        anna.join(room, "anna");
        bob.join(room, "bob");
        ASSERT_TRUE(anna.next_of_type("joined"));
        ASSERT_TRUE(bob.next_of_type("joined"));
        anna.sync();

        constexpr int count = 20;
        std::string bytes;
        for (int seq = 1; seq <= count; ++seq) {
            bytes += packet_frame(room, seq, std::string(256, 'a' + seq % 6));
            if (seq == count / 2) bytes += client_frame("are you there", 0x9);  // ping
        }
        ASSERT_TRUE(anna.send_raw(bytes, cut.piece));
        for (int seq = 1; seq <= count; ++seq) {
            const auto got = bob.next_of_type("packet", 20s);
            ASSERT_TRUE(got) << "packet " << seq << " never came";
            ASSERT_EQ((*got)["seq"], seq);
            EXPECT_EQ((*got)["payload"]["ct"], std::string(256, 'a' + seq % 6));
        }
        // Still open and in step: its next message is answered as usual.
        const auto after = anna.sync();
        EXPECT_TRUE(std::none_of(after.begin(), after.end(),
                                 [](const auto& f) { return f.value("type", "") == "error"; }));
        EXPECT_EQ(relay.terminate(), 0);
    }
}

// Anna's burst fills Bob's small queue (Bob reads nothing yet) while more of her
// messages, the last one to Carl's room, are already read off her socket. Nothing
// after the pause is handled until Bob catches up; then everything is, once.
TEST(RelayReading, MessagesReadAheadWaitOutAPauseAndNoneIsLost) {
    RelayProcess relay({"--threads", "2", "--queue-frames", "4", "--queue-bytes", "65536"});
    WsClient anna(relay.port()), carl(relay.port());
    WsClient bob(relay.port(), {.reading = false});
    const std::string carls_room = "fedcba9876543210";
    anna.join(room, "anna");
    anna.join(carls_room, "anna");
    carl.join(carls_room, "carl");
    anna.sync();
    carl.sync();
    bob.join(room, "bob");

    // 16 KiB packets: a 64 KiB read holds several, and 12 MiB is far past what the
    // socket buffers between the relay and Bob take in.
    constexpr int count = 768;
    const std::string ct(16 * 1024, 'c');
    std::string burst;
    for (int seq = 1; seq <= count; ++seq) burst += packet_frame(room, seq, ct);
    burst += packet_frame(carls_room, 1, "0f");
    std::jthread sender([&] { EXPECT_TRUE(anna.send_raw(burst)); });

    // The packet to Carl's room comes after the pause, so it waits with the rest.
    for (const auto& frame : carl.collect(1500ms)) {
        EXPECT_NE(frame.value("type", ""), "packet") << "handled while the socket was paused";
    }
    bob.start_reading();
    for (int seq = 1; seq <= count; ++seq) {
        const auto got = bob.next_of_type("packet", 60s);
        ASSERT_TRUE(got) << "bob stalled after " << seq - 1 << " packets";
        ASSERT_EQ((*got)["seq"], seq) << "lost, repeated or reordered";
    }
    const auto to_carl = carl.next_of_type("packet", 30s);
    ASSERT_TRUE(to_carl) << "the message after the pause was lost";
    EXPECT_EQ((*to_carl)["payload"]["ct"], "0f");
    sender.join();
    EXPECT_EQ(relay.terminate(), 0);
}

}  // namespace
}  // namespace keldorix::relay::testing
