// Sockets served on several threads: members on different threads share rooms as if
// on one, every frame arrives whole, once and in order per sender, and a receiver on
// one thread still holds back publishers on others.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "relay_harness.hpp"

namespace keldorix::relay::testing {
namespace {

// Members of one room; the relay hands new sockets to its threads in turn, so
// members that connect one after another sit on different threads.
struct Room {
    Room(std::uint16_t port, std::string name, std::size_t size) : name(std::move(name)) {
        for (std::size_t i = 0; i < size; ++i) {
            members.push_back(std::make_unique<WsClient>(port));
            members.back()->join(this->name, "m" + std::to_string(i));
        }
    }
    std::string name;
    std::vector<std::unique_ptr<WsClient>> members;
};

// Every member reads what its room's other members sent: `count` packets from each,
// numbered from 1, in order per sender; then nothing more.
void expect_every_packet_once_in_order(Room& room, int count) {
    for (std::size_t i = 0; i < room.members.size(); ++i) {
        WsClient& reader = *room.members[i];
        std::map<std::string, int> last;  // sender -> last seq heard
        const int expected = count * static_cast<int>(room.members.size() - 1);
        for (int got = 0; got < expected; ++got) {
            const auto frame = reader.next_of_type("packet", 30s);
            ASSERT_TRUE(frame) << room.name << " member " << i << " has " << got << " of "
                               << expected;
            const std::string from = (*frame)["payload"]["from"];
            ASSERT_NE(from, "m" + std::to_string(i)) << "a member heard itself";
            ASSERT_EQ((*frame)["seq"], ++last[from]) << "lost, repeated or reordered";
        }
        for (const auto& frame : reader.sync()) {
            EXPECT_NE(frame["type"], "packet") << "more packets than were sent";
        }
    }
}

TEST(RelayThreads, MembersOnDifferentThreadsConverseInOrderWithNothingLostOrRepeated) {
    RelayProcess relay({"--threads", "3"});
    std::vector<std::unique_ptr<Room>> rooms;
    for (int i = 0; i < 6; ++i) {
        rooms.push_back(std::make_unique<Room>(relay.port(), "pair-room-" + std::to_string(i), 2));
    }
    rooms.push_back(std::make_unique<Room>(relay.port(), "group-room", 5));
    for (auto& room : rooms) {
        for (auto& member : room->members) member->sync();  // joins and peer_joined done
    }

    // Everyone sends at once, each from its own thread, so that all the relay's
    // threads publish into each other's sockets at the same time.
    constexpr int count = 150;
    {
        std::vector<std::jthread> senders;
        for (auto& room : rooms) {
            for (std::size_t i = 0; i < room->members.size(); ++i) {
                senders.emplace_back([&room, i] {
                    ordered_json payload = text_payload("00");
                    payload["from"] = "m" + std::to_string(i);
                    for (int seq = 1; seq <= count; ++seq) {
                        ASSERT_TRUE(room->members[i]->packet(room->name, seq, payload));
                    }
                });
            }
        }
    }
    for (auto& room : rooms) expect_every_packet_once_in_order(*room, count);

    const auto stats = json::parse(http_get(relay.port(), "/api/stats").body);
    EXPECT_EQ(stats["messages"], count * (6 * 2 + 5));

    // A drain reaches the sockets of every thread.
    EXPECT_EQ(relay.terminate(), 0);
    for (auto& room : rooms) {
        for (auto& member : room->members) {
            EXPECT_TRUE(member->wait_closed());
            EXPECT_EQ(member->close_code(), 1001);
        }
    }
}

// The relay writes its own frame headers: each length encoding (7-bit, 16-bit,
// 64-bit) and the edges between them, queued together so they share writes.
TEST(RelayThreads, FramesOfEveryLengthEncodingArriveWholeAndInOrder) {
    RelayProcess relay;
    Room room(relay.port(), "len", 2);
    WsClient &anna = *room.members[0], &bob = *room.members[1];
    anna.sync();
    bob.sync();

    // The envelope around the ciphertext is the same for every seq of one digit.
    ASSERT_TRUE(anna.packet(room.name, 0, ordered_json{{"ct", ""}}));
    const auto probe = bob.next_text();
    ASSERT_TRUE(probe);
    const std::size_t envelope = probe->size();

    const std::size_t sizes[] = {125, 126, 127, 65535, 65536, 65537, 300000, 1, 200};
    std::vector<std::size_t> wanted;
    for (std::size_t size : sizes) wanted.push_back(std::max(size, envelope));
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const std::string ct(wanted[i] - envelope, 'a');
        ASSERT_TRUE(anna.packet(room.name, static_cast<int>(i + 1), ordered_json{{"ct", ct}}));
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto text = bob.next_text(30s);
        ASSERT_TRUE(text) << "frame " << i << " never came";
        EXPECT_EQ(text->size(), wanted[i]) << "frame " << i;
        const auto frame = json::parse(*text);
        EXPECT_EQ(frame["seq"], i + 1);
        EXPECT_EQ(frame["payload"]["ct"].get<std::string>().size(), wanted[i] - envelope);
    }
    EXPECT_EQ(relay.terminate(), 0);
}

// Two publishers on two threads fill a reader's small queue on a third: both are
// paused and resumed over and over, and the reader gets every packet in order.
TEST(RelayThreads, AReaderOnOneThreadHoldsBackPublishersOnOthersWithoutLoss) {
    RelayProcess relay({"--threads", "3", "--queue-frames", "4", "--queue-bytes", "131072"});
    WsClient anna(relay.port());
    WsClient carl(relay.port());
    WsClient bob(relay.port(), {.reading = false});
    const std::string name = "pressure-room";
    anna.join(name, "anna");
    carl.join(name, "carl");
    anna.sync();
    carl.sync();
    bob.join(name, "bob");

    // 2 x 160 packets of 64 KB: 20 MB, far past the queue bound and socket buffers.
    constexpr int count = 160;
    std::atomic<int> sent_by_both = 0;
    std::vector<std::jthread> senders;
    for (auto [sender, from] : {std::pair{&anna, "anna"}, std::pair{&carl, "carl"}}) {
        senders.emplace_back([sender, from, &name, &sent_by_both] {
            ordered_json payload = text_payload(std::string(64 * 1024, 'b'));
            payload["from"] = from;
            for (int seq = 1; seq <= count; ++seq) {
                ASSERT_TRUE(sender->packet(name, seq, payload));
                ++sent_by_both;
            }
        });
    }
    // Both publishers are under way before the reader takes anything.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (sent_by_both < 8 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    bob.start_reading();

    std::map<std::string, int> last;  // sender -> last seq heard
    for (int got = 0; got < 2 * count; ++got) {
        const auto frame = bob.next_of_type("packet", 60s);
        ASSERT_TRUE(frame) << "bob stalled after " << got << " packets";
        const std::string from = (*frame)["payload"]["from"];
        ASSERT_EQ((*frame)["seq"], ++last[from]) << "lost, repeated or reordered";
    }
    senders.clear();
    EXPECT_EQ(last["anna"], count);
    EXPECT_EQ(last["carl"], count);
    EXPECT_TRUE(relay.running()) << "the relay ended under the load";
    EXPECT_EQ(relay.terminate(), 0);
}

}  // namespace
}  // namespace keldorix::relay::testing
