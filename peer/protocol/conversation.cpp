/*
 * Derives a conversation from our identity and a peer's address, and moves its two chains forward.
 * The ECDH secret gives a master key, and the master key gives chain A, chain B and the chat-id
 * key under separate labels. Which chain we send on depends only on comparing the two public keys,
 * so both sides agree without exchanging anything. advance records each step and KEM step, and
 * kx_label turns the chains' protection into the exchange label.
 */
#include "protocol/conversation.hpp"

#include "protocol/address.hpp"
#include "protocol/texts.hpp"

namespace keldorix::peer {
namespace {

// Lexicographic on the raw keys: the first differing byte decides, and equal keys give false.
bool is_initiator(const crypto::P256Public& mine, const crypto::P256Public& theirs) {
    for (std::size_t i = 0; i < mine.size(); ++i) {
        if (mine[i] != theirs[i]) return mine[i] < theirs[i];
    }
    return false;
}

}  // namespace

crypto::Result<Conversation> connect_conversation(const Identity& me, std::string_view address) {
    auto parsed = parse_address(address);
    if (!parsed.ok()) return crypto::Rejection{parsed.error()};
    const Address& peer = parsed.value();
    const auto shared = crypto::p256_ecdh(me.scalar.value, peer.key);
    // A failed ECDH gets the same refusal as an unreadable address.
    if (!shared) return crypto::Rejection{std::string(kInvalidAddress)};
    const Key master = hkdf_key(shared->value, "keldorix-master-v1");
    const Key chain_a = hkdf_key(master.value, "keldorix-chain-A-v2");
    const Key chain_b = hkdf_key(master.value, "keldorix-chain-B-v2");
    const Key chat_key = hkdf_key(master.value, "keldorix-chat-id-v2");

    Conversation conv;
    conv.initiator = is_initiator(me.public_key, peer.key);
    conv.peer_key = peer.key;
    conv.request_bundle = peer.request_bundle;
    conv.safety_numbers = safety_numbers(master.value);
    conv.chat_id = chat_id_from(chat_key.value);
    // Our send chain is the peer's receive chain: the initiator sends on A and the responder on B.
    conv.send_chain = conv.initiator ? chain_a : chain_b;
    conv.recv_chain = conv.initiator ? chain_b : chain_a;
    conv.name = peer.named ? nick_of_key(peer.key) : "Amice 1";
    // Pending only when both sides hold an ML-KEM key; otherwise classical.
    conv.kx_type = std::string(me.mlkem && peer.mlkem ? kKxPending : kKxClassic);
    conv.peer_mlkem = peer.mlkem;
    return conv;
}

std::string kx_label(const Conversation& conv) {
    if (conv.send_pq && conv.recv_pq) return std::string(kKxHybrid);
    if (conv.send_pq) return std::string(kKxOut);
    // With neither chain protected, the label stays whatever kx_type already holds.
    return conv.recv_pq ? std::string(kKxIn) : conv.kx_type;
}

bool advance(Conversation& conv, Direction dir, const Key& next, std::uint64_t seq, bool kem) {
    const bool send = dir == Direction::send;
    (send ? conv.send_chain : conv.recv_chain) = next;  // the spent key is overwritten
    (send ? conv.send_seq : conv.recv_seq) = seq + 1;
    bool& pq = send ? conv.send_pq : conv.recv_pq;
    // Read before the KEM step, since this step's secret reaches only the keys after this
    // position.
    const bool protected_before = pq;
    if (kem) {
        conv.kem_steps += 1;
        pq = true;
        conv.kx_type = kx_label(conv);
    }
    return protected_before;
}

}  // namespace keldorix::peer
