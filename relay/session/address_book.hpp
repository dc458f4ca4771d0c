// The relay's clients, told apart by address: an IPv4 address each, IPv6 by prefix
// (/64 unless --ipv6-prefix-length says otherwise: a client is handed a whole /64).
// Behind a trusted proxy the address is the one the proxy names (see Listener and
// HttpSession). A client's budgets are shared by all its sockets: open sockets,
// joins, packets filed, presence announcements and requests, bytes of messages
// still arriving. Its entry outlives its last socket until those budgets have filled
// up again, so reconnecting renews nothing.
//
// Addresses are held here only, in memory, and never written anywhere: kept-packet
// shares go by a keyed digest of them that changes with every start.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "config.hpp"
#include "io/net.hpp"
#include "state/client.hpp"
#include "state/rate_limit.hpp"
#include "state/string_map.hpp"

namespace keldorix::relay {

// The key a client's address is counted under: an IPv4 address (IPv4-mapped IPv6
// too) as it is, an IPv6 address cut to its first `ipv6_prefix` bits.
std::string client_key(const net::ip::address& address, unsigned ipv6_prefix);

class AddressBook;

// One client's budgets.
class ClientBudget final : public Client {
  public:
    ClientBudget(const Limits& limits, std::string share_key)
        : limits_(limits), share_key_(std::move(share_key)) {}

    bool take_join() override { return take(joins_, limits_.address_joins); }
    bool take_filing() override { return take(filings_, limits_.address_packets); }
    bool take_announcement() override {
        return take(announcements_, limits_.address_announcements);
    }
    bool take_request() override { return take(requests_, limits_.address_requests); }
    const std::string& share_key() const override { return share_key_; }

    // Bytes of this client's messages still arriving grew or shrank by `delta`;
    // false when they are past the client's budget.
    bool hold(std::ptrdiff_t delta) {
        std::lock_guard lock(mutex_);
        held_ += delta;
        return held_ <= static_cast<std::ptrdiff_t>(limits_.max_held_bytes_per_address);
    }

  private:
    friend class AddressBook;

    bool take(Bucket& bucket, const Rate& rate) {
        std::lock_guard lock(mutex_);
        return bucket.take(rate, std::chrono::steady_clock::now());
    }

    const Limits& limits_;
    const std::string share_key_;
    std::mutex mutex_;
    Bucket joins_, filings_, announcements_, requests_;
    std::ptrdiff_t held_ = 0;
    // The address book's, under its lock.
    std::size_t sockets_ = 0;
    std::chrono::steady_clock::time_point last_left_{};
};

// One open socket counted against its client; released when the socket ends.
class AddressSlot {
  public:
    AddressSlot(AddressBook& book, std::string key, std::shared_ptr<ClientBudget> client)
        : book_(&book), key_(std::move(key)), client_(std::move(client)) {}
    AddressSlot(AddressSlot&& other) noexcept
        : book_(std::exchange(other.book_, nullptr)),
          key_(std::move(other.key_)),
          client_(std::move(other.client_)) {}
    AddressSlot& operator=(AddressSlot&&) = delete;
    ~AddressSlot();

    const std::shared_ptr<ClientBudget>& client() const { return client_; }

  private:
    AddressBook* book_;
    std::string key_;
    std::shared_ptr<ClientBudget> client_;
};

class AddressBook {
  public:
    explicit AddressBook(const Limits& limits);

    // A slot for one more socket from `address`, unless its client has its fill.
    std::optional<AddressSlot> claim(const net::ip::address& address);
    // Forgets the clients without sockets whose budgets have filled up again.
    void forget_idle();

  private:
    friend class AddressSlot;
    void release(const std::string& key);

    const Limits& limits_;
    const std::chrono::steady_clock::duration linger_;
    const std::string secret_;  // keys the share digests; new with every start
    std::mutex mutex_;
    StringMap<std::shared_ptr<ClientBudget>> clients_;
};

}  // namespace keldorix::relay
