// Retention settings: kept packets and ledger entries are bounded by age, count
// and (for kept packets) total bytes, oldest going first.
#include <gtest/gtest.h>

#include <memory>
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
    // A kept packet of 4,000 hex digits costs about 4,700 bytes (its frames and their
    // bookkeeping); 15,000 bytes hold three of them. Past that, the room holding the
    // most gives up its oldest, even when another room's packet is older: a busy room
    // cannot push a quiet one out.
    RelayProcess relay({"--keep-bytes", "15000"});
    WsClient anna(relay.port());
    send_all(anna,
             {{"00000000000000aa", 1},
              {"00000000000000bb", 2},
              {"00000000000000bb", 3},
              {"00000000000000bb", 4}},
             4000);
    EXPECT_EQ(replayed_seqs(relay.port(), "00000000000000aa"), (std::vector<int>{1}));
    EXPECT_EQ(replayed_seqs(relay.port(), "00000000000000bb"), (std::vector<int>{3, 4}));
    EXPECT_EQ(relay.terminate(), 0);
}

TEST(RelayRetention, RoomAndSenderSharesBoundWhatIsKept) {
    // Room share 10,000 bytes: two packets of about 4,700. Client share 15,000: three in all.
    RelayProcess relay({"--keep-room-bytes", "10000", "--keep-sender-bytes", "15000"});
    WsClient anna(relay.port());
    send_all(anna,
             {{"00000000000000aa", 1},
              {"00000000000000aa", 2},
              {"00000000000000aa", 3},
              {"00000000000000bb", 4},
              {"00000000000000bb", 5}},
             4000);
    EXPECT_EQ(replayed_seqs(relay.port(), "00000000000000aa"), (std::vector<int>{2, 3}));
    EXPECT_EQ(replayed_seqs(relay.port(), "00000000000000bb"), (std::vector<int>{4}))
        << "past its share a client's packets are relayed, not kept";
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

// Shares of the kept bytes are per client, not per socket: a client with five
// sockets has one sender's share, and cannot push another client's packet out.
TEST(RelayRetention, SenderSharesArePerClientNotPerSocket) {
    RelayProcess relay({"--keep-bytes", std::to_string(8u << 20), "--keep-sender-bytes",
                        std::to_string(2u << 20), "--keep-room-bytes", std::to_string(8u << 20)});
    WsClient honest(relay.port(), {.source = "127.0.0.2"});
    send_all(honest, {{"00000000000000aa", 1}}, 1536 * 1024);  // a file of about 1.5 MiB

    // Five sockets of one client, 0.5 MiB packets spread over 20 rooms: without a
    // share per client they would hold 10 MiB, and the largest room (the honest
    // one) would give up its packet first.
    std::vector<std::unique_ptr<WsClient>> sockets;
    for (int s = 0; s < 5; ++s) {
        sockets.push_back(std::make_unique<WsClient>(relay.port()));
        std::vector<std::pair<std::string, int>> packets;
        for (int i = 0; i < 4; ++i) {
            const std::string name = "0000000000000" + std::to_string(100 + s * 4 + i);
            packets.emplace_back(name, 2 * i);
            packets.emplace_back(name, 2 * i + 1);
        }
        send_all(*sockets.back(), packets, 512 * 1024);
    }
    EXPECT_EQ(replayed_seqs(relay.port(), "00000000000000aa"), (std::vector<int>{1}))
        << "one client's sockets pushed another client's kept packet out";
    EXPECT_EQ(relay.terminate(), 0);
}

// The kept bytes count what a kept packet costs the relay, not only its text: a
// small packet (its live and kept frames, and the bookkeeping around them) costs
// well over twice its text, so a budget holds at most half as many.
TEST(RelayRetention, KeptBytesCountWhatAPacketCosts) {
    constexpr std::size_t budget = 64 * 1024;
    RelayProcess relay(
        {"--keep-bytes", std::to_string(budget), "--keep-room-bytes", std::to_string(budget),
         // Every packet is filed and kept: this client's rate is not what is tested here.
         "--address-packets-per-second", "100000"});
    WsClient anna(relay.port());
    // 40 rooms of 40 small packets: 1,600 kept frames of about 140 bytes.
    std::vector<std::pair<std::string, int>> packets;
    for (int r = 0; r < 40; ++r) {
        for (int seq = 1; seq <= 40; ++seq) {
            packets.emplace_back("000000000000" + std::to_string(1000 + r), seq);
        }
    }
    send_all(anna, packets, 8);
    const std::size_t frame_text = 140;
    std::size_t kept = 0;
    for (int r = 0; r < 40; ++r) {
        kept += replayed_seqs(relay.port(), "000000000000" + std::to_string(1000 + r)).size();
    }
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept * 2 * frame_text, budget)
        << kept << " small packets kept in " << budget << " bytes";
    EXPECT_EQ(relay.terminate(), 0);
}

}  // namespace
}  // namespace keldorix::relay::testing
