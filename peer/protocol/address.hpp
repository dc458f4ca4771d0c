// Reading a peer's address: a key bundle (JSON), its QR form (the keys as
// one decimal number) or a bare P-256 public key in hex.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "crypto/p256.hpp"
#include "crypto/result.hpp"

namespace keldorix::peer {

struct Address {
    crypto::P256Public key;  // a point on the curve
    // Whether the address names its owner (a bundle with a nick, or the QR
    // form): the owner is then called by the nick the key derives.
    bool named = false;
    std::optional<std::string> mlkem;  // hex, only when it is an ML-KEM-768 key
    // The bundle a connection request hands on: the members that passed the
    // checks, nothing else the text carried.
    std::string request_bundle;
};

// Refused with "Ongeldig adres. Heb je het volledige adres geplakt?" unless
// the text yields a point on P-256; an `mlkem` that is no ML-KEM-768 key
// counts as absent.
crypto::Result<Address> parse_address(std::string_view text);

}  // namespace keldorix::peer
