// The client behind a socket, as the relay tells clients apart (by address: see
// session/address_book.hpp): the budgets all its sockets share. The state asks it
// before it lets a client's packet cost more than its own socket.
#pragma once

#include <string>

namespace keldorix::relay {

class Client {
  public:
    virtual ~Client() = default;

    // Each takes one from its budget when there is one; any thread.
    // A join of any of its sockets.
    virtual bool take_join() = 0;
    // A conversation packet filed in the ledger and kept for later joiners (past the
    // rate a packet is still relayed, not filed or kept).
    virtual bool take_filing() = 0;
    // A presence announcement that is passed on (a changed one), and a request.
    virtual bool take_announcement() = 0;
    virtual bool take_request() = 0;
    // Stands for the client in the kept packets' shares: the same for all its
    // sockets, and no address in it.
    virtual const std::string& share_key() const = 0;
};

// A client without limits, for tests and benchmarks of the state alone.
class UnlimitedClient final : public Client {
  public:
    explicit UnlimitedClient(std::string key = "anyone") : key_(std::move(key)) {}
    bool take_join() override { return true; }
    bool take_filing() override { return true; }
    bool take_announcement() override { return true; }
    bool take_request() override { return true; }
    const std::string& share_key() const override { return key_; }

  private:
    std::string key_;
};

}  // namespace keldorix::relay
