// The ML-KEM-768 side of a conversation: which public keys a peer may
// encapsulate to, and which of our secret keys opens a peer's `kemCt`.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>

#include "crypto/mlkem768.hpp"
#include "protocol/engine.hpp"

namespace keldorix::peer {

inline constexpr std::size_t kMlkemPublicHex = 2 * crypto::mlkem768::kPublicKeyBytes;       // 2,368
inline constexpr std::size_t kMlkemCiphertextHex = 2 * crypto::mlkem768::kCiphertextBytes;  // 2,176

// FIPS 203's encapsulation-key check: 1,184 bytes whose 768 12-bit
// coefficients are all below q = 3329.
bool kem_public_key_ok(std::span<const std::uint8_t> key);

// Our key pairs for a peer's KEM steps.
//
// The peer encapsulates to our identity key until it has read one of our
// `kemPub`s, then to the newest `kemPub` it has read. It reads our packets
// in rising `seq` and our `kemPub`s rise with `seq`, so the key it targets
// never moves back to an older one: once its packet was opened with our
// pair K, every later packet of its targets K or a newer pair, and the
// older pairs and the identity key are no longer offered. K stays (the peer
// may encapsulate to it again), and so do the newer ones (steps that cross
// in transit), for our last kKeepSent packets.
//
// A packet does not say which key it targets, so the candidates are tried.
// Decapsulating with the wrong key does not fail: it yields the
// implicit-rejection secret J(z || c). A candidate is taken only when its
// result differs from that, which for a wrong key happens only if c
// re-encrypts under it (negligible odds), and for the right key always but
// with probability 2^-256. So at most one candidate is taken, the one the
// peer encapsulated to.
class KemKeyring {
  public:
    static constexpr std::uint64_t kKeepSent = 8192;

    struct Found {
        Key secret;
        std::optional<std::uint64_t> seq;  // of the ratchet pair; empty: the identity pair
    };

    // A fresh ratchet pair whose public key goes out with our packet `seq`.
    void add(crypto::mlkem768::KeyPair pair, std::uint64_t seq);

    // The secret of `kem_ct_hex` and the pair that gave it; empty when none
    // of ours is the one the peer encapsulated to. Changes nothing.
    std::optional<Found> find(std::string_view kem_ct_hex,
                              const crypto::mlkem768::KeyPair* identity) const;

    // The peer has used that pair: older ones are wiped.
    void accept(const Found& found);

    bool empty() const { return pairs_.empty(); }
    // Whether the bound wiped a pair the peer might still target.
    bool dropped() const { return dropped_; }
    bool offers_identity() const { return use_identity_; }
    const crypto::mlkem768::KeyPair* latest() const {
        return pairs_.empty() ? nullptr : &pairs_.back().keys;
    }

  private:
    struct RatchetPair {
        crypto::mlkem768::KeyPair keys;
        std::uint64_t seq;
    };
    std::deque<RatchetPair> pairs_;  // oldest first
    bool use_identity_ = true;
    bool dropped_ = false;
};

}  // namespace keldorix::peer
