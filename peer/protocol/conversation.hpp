// A conversation with one peer: what both sides derive from their own
// private key and the other's public key, and the state of the two chains.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/p256.hpp"
#include "crypto/result.hpp"
#include "protocol/engine.hpp"
#include "protocol/identity.hpp"
#include "protocol/kem_keys.hpp"

namespace keldorix::peer {

struct Conversation {
    std::string name;
    std::string chat_id;  // 16 hex digits, the relay room
    // The side whose raw key is smaller at the first differing byte sends on
    // chain A; equal keys (our own address) make us the responder.
    bool initiator = false;
    crypto::P256Public peer_key{};
    std::string request_bundle;  // what a connection request to the peer names it by
    std::array<std::string, 8> safety_numbers;

    Key send_chain;  // the key for position send_seq
    std::uint64_t send_seq = 0;
    Key recv_chain;  // the key for position recv_seq
    std::uint64_t recv_seq = 0;

    std::uint64_t tags = 0;       // packets sent, and packets received and authenticated
    std::uint64_t replays = 0;    // packets refused as already read
    std::uint64_t kem_steps = 0;  // KEM steps on either chain
    std::string kx_type;

    std::optional<std::string> peer_mlkem;  // hex: the key our next KEM step encapsulates to
    KemKeyring kem_keys;
    bool send_pq = false;  // a KEM secret is in the send chain
    bool recv_pq = false;  // ... in the receive chain
};

// Derives the conversation with the owner of `address` (a bundle, its QR
// form or a bare key). Refused with the address's text when it is no key.
// The peer is named by the nick its key derives when the address names its
// owner, else "Amice 1".
crypto::Result<Conversation> connect_conversation(const Identity& me, std::string_view address);

// The key-exchange label once a KEM secret is in one chain or both.
std::string kx_label(const Conversation& conv);

// Moves a chain past position `seq` with its next key. Answers whether
// ML-KEM protected that position's key (an earlier step mixed a secret in);
// a KEM step here protects the positions after it.
enum class Direction { send, receive };
bool advance(Conversation& conv, Direction dir, const Key& next, std::uint64_t seq, bool kem);

}  // namespace keldorix::peer
