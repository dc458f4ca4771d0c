// How the relay puts frames on a client's socket: its own batches of frames and
// Beast's frames (pongs, pings, the close) take turns, and a reader that takes its
// frames slowly but steadily is served to the end.
#include <gtest/gtest.h>

#include <string>

#include "relay_harness.hpp"

namespace keldorix::relay::testing {
namespace {

constexpr const char* room = "0123456789abcdef";

// A batch of frames that has to wait for a pong goes out whole when its turn comes,
// however often the socket fills up under it.
TEST(RelayWriting, FramesQueuedBehindAPongGoOutWhole) {
    RelayProcess relay;
    WsClient anna(relay.port());
    WsClient bob(relay.port(), {.reading = false});
    anna.join(room, "anna");
    anna.sync();
    bob.join(room, "bob");
    ASSERT_TRUE(anna.next_of_type("peer_joined"));

    // The first packet fills the socket buffers towards bob, who reads nothing yet:
    // its write waits for him. His ping is answered with a pong that waits behind
    // it, and the second packet is queued behind that pong.
    const std::string first(8u << 20, 'a'), second(25u << 20, 'b');
    ASSERT_TRUE(anna.packet(room, 1, text_payload(first)));
    anna.sync();
    ASSERT_TRUE(bob.ping());
    ASSERT_TRUE(anna.packet(room, 2, text_payload(second)));
    anna.sync();

    bob.start_reading();
    for (const auto& [seq, ct] : {std::pair{1, &first}, std::pair{2, &second}}) {
        const auto got = bob.next_of_type("packet", 60s);
        ASSERT_TRUE(got) << "packet " << seq << " never came; relay running: " << relay.running();
        EXPECT_EQ((*got)["seq"], seq);
        EXPECT_TRUE((*got)["payload"]["ct"] == *ct) << "packet " << seq << " came changed";
    }
    bob.sync();
    EXPECT_FALSE(bob.wait_closed(0ms));
    EXPECT_EQ(relay.terminate(), 0);
}

// A reader that takes its frames slowly but never stops is served to the end, however
// long one frame takes: only a reader that takes nothing for the write timeout is cut.
TEST(RelayWriting, SlowButSteadyReaderGetsALongFrameWhole) {
    RelayProcess relay({"--write-timeout", "2"});
    WsClient anna(relay.port());
    anna.join(room, "anna");
    anna.sync();
    // About 1 MiB a second: the 8 MiB packet takes seconds longer than the write
    // timeout beyond what the socket buffers between them hold (4 MiB at most here).
    RawClient slow(relay.port(), 16 * 1024);
    ASSERT_TRUE(slow.send({{"type", "join"}, {"chatHash", room}, {"nick", "slow"}}));
    ASSERT_TRUE(anna.next_of_type("peer_joined"));
    const std::string ct(8u << 20, 'c');
    ASSERT_TRUE(anna.packet(room, 1, text_payload(ct)));
    EXPECT_TRUE(slow.read_paced(ct.size(), 64 * 1024, 62ms, 60s))
        << "closed after " << slow.received() << " bytes";
    EXPECT_EQ(relay.terminate(), 0);
}

}  // namespace
}  // namespace keldorix::relay::testing
