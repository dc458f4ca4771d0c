// Two people with fixed identities and a conversation each with the other,
// for the protocol tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/conversation.hpp"
#include "protocol/identity.hpp"
#include "protocol/packet.hpp"

namespace keldorix::peer::testing {

// An identity from a scalar of bytes `fill` (below the group order for
// fill < 0xFF) and, unless `mlkem` is false, an ML-KEM seed.
inline Identity person(std::uint8_t fill, bool mlkem = true) {
    IdentitySecrets secrets;
    secrets.scalar.value.fill(fill);
    secrets.mlkem_seed.value.fill(static_cast<std::uint8_t>(fill + 1));
    auto id = make_identity(secrets.scalar.value, mlkem ? &secrets.mlkem_seed : nullptr);
    if (!id) throw std::logic_error("test scalar out of range");
    return std::move(*id);
}

struct Side {
    Identity me;
    Conversation conv;
    NonceLog log;
};

struct Pair {
    Side a;
    Side b;
};

inline Conversation connect(const Identity& me, const std::string& address) {
    auto made = connect_conversation(me, address);
    if (!made.ok()) throw std::logic_error(made.error());
    return std::move(made).value();
}

inline Pair connected_pair(bool a_mlkem = true, bool b_mlkem = true) {
    Identity a = person(0x11, a_mlkem);
    Identity b = person(0x22, b_mlkem);
    Conversation to_b = connect(a, b.bundle);
    Conversation to_a = connect(b, a.bundle);
    return {{std::move(a), std::move(to_b), {}}, {std::move(b), std::move(to_a), {}}};
}

inline Json send(Side& from, const std::string& text) {
    return make_packet(from.conv, text, system_random()).packet;
}

inline std::vector<Json> send_many(Side& from, int n, const std::string& prefix = "m") {
    std::vector<Json> packets;
    for (int i = 0; i < n; ++i) packets.push_back(send(from, prefix + std::to_string(i)));
    return packets;
}

inline ReadResult read(Side& to, const Json& packet, bool from_relay = false) {
    return read_packet(to.conv, to.me, packet, to.log, from_relay);
}

// Reads every packet, each of which must be shown.
inline void read_all(Side& to, const std::vector<Json>& packets) {
    for (const auto& p : packets) {
        const auto r = read(to, p);
        ASSERT_EQ(r.outcome, ReadResult::Outcome::shown) << r.error << " at " << p["seq"];
    }
}

// The sender's chain and the receiver's are at the same place with the same key.
inline bool in_step(const Side& sender, const Side& receiver) {
    return sender.conv.send_seq == receiver.conv.recv_seq &&
           sender.conv.send_chain.value == receiver.conv.recv_chain.value;
}

}  // namespace keldorix::peer::testing
