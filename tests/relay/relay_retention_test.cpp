// Retention settings: kept packets and ledger entries are bounded by age, count
// and (for kept packets) total bytes, oldest going first.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "relay_harness.hpp"

namespace keldorix::relay::testing {
namespace {

// Seqs of the packets a fresh member receives when it joins `room`.
std::vector<int> replayed_seqs(std::uint16_t port, const std::string& room) {
    WsClient late(port);
    late.join(room, "late");
    std::vector<int> seqs;
    for (const auto& f : late.sync()) {
        if (f["type"] == "packet") {
            EXPECT_EQ(f["payload"]["replayed"], true);
            seqs.push_back(f["seq"]);
        }
    }
    return seqs;
}

std::vector<int> ledger_seqs(std::uint16_t port) {
    std::vector<int> seqs;
    const auto ledger = json::parse(http_get(port, "/api/ledger").body);
    for (const auto& e : ledger["entries"]) {
        seqs.push_back(e["seq"]);
    }
    return seqs;
}

// Joins the rooms, sends the packets and waits until the relay has handled them.
void send_all(WsClient& sender, const std::vector<std::pair<std::string, int>>& packets,
              std::size_t ct_size = 32) {
    std::set<std::string> rooms;
    for (const auto& [room, seq] : packets) {
        if (rooms.insert(room).second) sender.join(room, "sender");
    }
    sender.sync();
    for (const auto& [room, seq] : packets) {
        sender.packet(room, seq, text_payload(std::string(ct_size, 'a')));
    }
    sender.sync();
}

TEST(RelayRetention, KeepsAtMostTheNewestPacketsPerRoom) {
    RelayProcess relay({"--keep-per-room", "5"});
    WsClient anna(relay.port());
    std::vector<std::pair<std::string, int>> packets;
    for (int seq = 1; seq <= 8; ++seq) packets.emplace_back("00000000000000aa", seq);
    packets.emplace_back("00000000000000bb", 100);
    send_all(anna, packets);

    EXPECT_EQ(replayed_seqs(relay.port(), "00000000000000aa"), (std::vector<int>{4, 5, 6, 7, 8}));
    EXPECT_EQ(replayed_seqs(relay.port(), "00000000000000bb"), (std::vector<int>{100}));
    EXPECT_EQ(relay.terminate(), 0);
}

TEST(RelayRetention, ByteCapEvictsTheOldestOfTheRoomHoldingMost) {
    // Each kept frame is a little over 1,000 bytes; 3,500 bytes hold three of them.
    // Past that, the room holding the most gives up its oldest, even when another
    // room's packet is older: a busy room cannot push a quiet one out.
    RelayProcess relay({"--keep-bytes", "3500"});
    WsClient anna(relay.port());
    send_all(anna,
             {{"00000000000000aa", 1},
              {"00000000000000bb", 2},
              {"00000000000000bb", 3},
              {"00000000000000bb", 4}},
             1000);
    EXPECT_EQ(replayed_seqs(relay.port(), "00000000000000aa"), (std::vector<int>{1}));
    EXPECT_EQ(replayed_seqs(relay.port(), "00000000000000bb"), (std::vector<int>{3, 4}));
    EXPECT_EQ(relay.terminate(), 0);
}

TEST(RelayRetention, RoomAndSenderSharesBoundWhatIsKept) {
    // Room share 2,500 bytes: two frames. Sender share 3,500: three frames in all.
    RelayProcess relay({"--keep-room-bytes", "2500", "--keep-sender-bytes", "3500"});
    WsClient anna(relay.port());
    send_all(anna,
             {{"00000000000000aa", 1},
              {"00000000000000aa", 2},
              {"00000000000000aa", 3},
              {"00000000000000bb", 4},
              {"00000000000000bb", 5}},
             1000);
    EXPECT_EQ(replayed_seqs(relay.port(), "00000000000000aa"), (std::vector<int>{2, 3}));
    EXPECT_EQ(replayed_seqs(relay.port(), "00000000000000bb"), (std::vector<int>{4}))
        << "past its share a sender's packets are relayed, not kept";
    EXPECT_EQ(relay.terminate(), 0);
}

TEST(RelayRetention, PacketsAndLedgerEntriesExpire) {
    RelayProcess relay({"--keep-seconds", "1", "--ledger-seconds", "3"});
    WsClient anna(relay.port());
    const auto sent = std::chrono::steady_clock::now();
    send_all(anna, {{"00000000000000aa", 1}});
    EXPECT_EQ(replayed_seqs(relay.port(), "00000000000000aa"), (std::vector<int>{1}));
    EXPECT_EQ(ledger_seqs(relay.port()), (std::vector<int>{1}));

    std::this_thread::sleep_until(sent + 1300ms);
    EXPECT_TRUE(replayed_seqs(relay.port(), "00000000000000aa").empty());
    if (std::chrono::steady_clock::now() < sent + 2800ms) {  // unless the machine stalled
        EXPECT_EQ(ledger_seqs(relay.port()), (std::vector<int>{1})) << "ledger keeps longer";
    }

    std::this_thread::sleep_until(sent + 3300ms);
    EXPECT_TRUE(ledger_seqs(relay.port()).empty());
    EXPECT_EQ(relay.terminate(), 0);
}

TEST(RelayRetention, LedgerKeepsTheNewestEntries) {
    RelayProcess relay({"--ledger-size", "3"});
    WsClient anna(relay.port());
    send_all(anna, {{"00000000000000aa", 1},
                    {"00000000000000aa", 2},
                    {"00000000000000bb", 3},
                    {"00000000000000aa", 4},
                    {"__presence__", 5}});
    EXPECT_EQ(ledger_seqs(relay.port()), (std::vector<int>{4, 3, 2}));
    EXPECT_EQ(relay.terminate(), 0);
}

}  // namespace
}  // namespace keldorix::relay::testing
