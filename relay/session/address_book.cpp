/*
 * Keeps one shared budget per client key behind a mutex. claim finds or makes the client's
 * ClientBudget and counts a socket on it, and the returned AddressSlot calls release when it dies.
 * forget_idle alone removes entries, so a client that reconnects within linger_ finds its
 * half-spent buckets again.
 */
#include "session/address_book.hpp"

#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>

namespace keldorix::relay {
namespace {

// 32 bytes from OpenSSL's generator, made once per AddressBook, so the same key gives a different
// digest after each start.
std::string random_secret() {
    std::string secret(32, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(secret.data()), static_cast<int>(secret.size()));
    return secret;
}

// HMAC-SHA256 of the key, cut to its first 8 bytes and written as 16 lowercase hex digits.
std::string keyed_digest(const std::string& secret, const std::string& text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), out, &length);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < 8; ++i) {
        hex += digits[out[i] >> 4];
        hex += digits[out[i] & 15];
    }
    return hex;
}

// How long a bucket takes to fill up again from empty.
std::chrono::steady_clock::duration refill(const Rate& rate) {
    // Seconds as burst divided by per_second: a burst of 10 at 0.5 per second takes 20 seconds.
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(rate.burst / rate.per_second));
}

}  // namespace

std::string client_key(const net::ip::address& address, unsigned ipv6_prefix) {
    if (address.is_v4()) return address.to_string();
    const auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    const unsigned prefix = std::min(ipv6_prefix, 128u);
    // Clears every bit from prefix on: with prefix 64, 2001:db8::1:2:3:4 becomes 2001:db8:: and
    // the key is 2001:db8::/64.
    for (unsigned bit = prefix; bit < 128; ++bit) {
        bytes[bit / 8] &= static_cast<unsigned char>(~(0x80u >> (bit % 8)));
    }
    return net::ip::address_v6(bytes).to_string() + "/" + std::to_string(prefix);
}

// linger_ is the slowest of the four refills, so an entry is forgotten only once every one of its
// buckets would be full again.
AddressBook::AddressBook(const Limits& limits)
    : limits_(limits),
      linger_(std::max({refill(limits.address_joins), refill(limits.address_packets),
                        refill(limits.address_announcements), refill(limits.address_requests)})),
      secret_(random_secret()) {}

std::optional<AddressSlot> AddressBook::claim(const net::ip::address& address) {
    std::string key = client_key(address, limits_.ipv6_prefix_length);
    std::lock_guard lock(mutex_);
    auto& client = clients_[key];
    if (!client) client = std::make_shared<ClientBudget>(limits_, keyed_digest(secret_, key));
    if (client->sockets_ >= limits_.max_sockets_per_address) return std::nullopt;
    ++client->sockets_;
    return AddressSlot(*this, std::move(key), client);
}

void AddressBook::release(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto found = clients_.find(key);
    if (found == clients_.end()) return;
    // The entry stays; only the time its last socket left is noted, for forget_idle to measure
    // linger_ from.
    if (--found->second->sockets_ == 0)
        found->second->last_left_ = std::chrono::steady_clock::now();
}

void AddressBook::forget_idle() {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    std::erase_if(clients_, [&](const auto& item) {
        const ClientBudget& client = *item.second;
        return client.sockets_ == 0 && now - client.last_left_ >= linger_;
    });
}

AddressSlot::~AddressSlot() {
    if (book_) book_->release(key_);
}

}  // namespace keldorix::relay
