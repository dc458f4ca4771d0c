// The texts with which the page refuses an address or a packet. Peers show
// the same words for the same fault, so they are kept exactly as the page
// has them (Dutch, as the interface).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace keldorix::peer {

inline constexpr std::string_view kInvalidAddress =
    "Ongeldig adres. Heb je het volledige adres geplakt?";
inline constexpr std::string_view kNoSendChain = "Geen verbinding. Verbind eerst met je amice.";
inline constexpr std::string_view kMissingInfo = "Pakket mist informatie.";
inline constexpr std::string_view kNoRecvChain = "Geen ontvangst-keten. Verbind eerst opnieuw.";
inline constexpr std::string_view kAlreadyRead = "Dit pakket is al gelezen (replay-bescherming).";
inline constexpr std::string_view kTooFarAhead =
    "Pakket ligt te ver vooruit — te veel pakketten overgeslagen.";
inline constexpr std::string_view kBadFile = "Ongeldige bestandsgegevens.";
inline constexpr std::string_view kKemFailed =
    "KEM-stap niet te lezen: geen van je sleutels past. Het pakket is niet gelezen.";
inline constexpr std::string_view kKemMisplaced =
    "KEM-stap op een plaats waar die niet hoort. Het pakket is niet gelezen.";
inline constexpr std::string_view kBadKemPub =
    "Ongeldige ML-KEM-sleutel (kemPub) in het pakket. Het pakket is niet gelezen.";
inline constexpr std::string_view kKemKeyGone =
    "KEM-stap niet te lezen: de sleutel ervoor is al gewist, want je amice las lang niets van "
    "je. Verbind opnieuw.";
inline constexpr std::string_view kBadIv =
    "Ongeldige IV: verwacht 24 hexadecimale tekens (0-9, a-f).";
inline constexpr std::string_view kDecryptFailed =
    "Ontsleutelen mislukt — controleer of je het goede pakket hebt geplakt.";
inline constexpr std::string_view kBadPadding = "Ongeldige padding";
inline constexpr std::string_view kCorruptPadding = "Padding corrupt";

// A packet after a KEM step that was not read: the chains meet again once
// that step is read.
inline std::string kem_missing(std::uint64_t seq) {
    return "Pakket " + std::to_string(seq) +
           " (een KEM-stap) ontbreekt of was niet te lezen; pas daarna is dit pakket te lezen.";
}

// The key-exchange labels: what protects the packets now. ML-KEM-768 counts
// only once a KEM secret is in a direction's chain (from packet 9 on).
inline constexpr std::string_view kKxHybrid = "ECDH P-256 + ML-KEM-768";
inline constexpr std::string_view kKxClassic = "ECDH P-256";
inline constexpr std::string_view kKxPending = "ECDH P-256 (ML-KEM-768 vanaf pakket 9)";
inline constexpr std::string_view kKxOut = "ECDH P-256 + ML-KEM-768 (alleen uitgaand)";
inline constexpr std::string_view kKxIn = "ECDH P-256 + ML-KEM-768 (alleen inkomend)";

}  // namespace keldorix::peer
