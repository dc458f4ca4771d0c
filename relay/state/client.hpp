// The client behind a socket, as the relay tells clients apart (by address: see
// session/address_book.hpp): the budgets all its sockets share.
#pragma once

#include <string>

namespace keldorix::relay {

class Client {
  public:
    virtual ~Client() = default;

    // A join of any of its sockets: takes one from its budget when there is one.
    // Any thread.
    virtual bool take_join() = 0;
    // Stands for the client in the kept packets' shares: the same for all its
    // sockets, and no address in it.
    virtual const std::string& share_key() const = 0;
};

// A client without limits, for tests and benchmarks of the state alone.
class UnlimitedClient final : public Client {
  public:
    explicit UnlimitedClient(std::string key = "anyone") : key_(std::move(key)) {}
    bool take_join() override { return true; }
    const std::string& share_key() const override { return key_; }

  private:
    std::string key_;
};

}  // namespace keldorix::relay
