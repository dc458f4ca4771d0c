// The relay service: one port for WebSocket and HTTP, sockets served on N threads.
#pragma once

#include <cstdint>
#include <memory>

#include "config.hpp"

namespace keldorix::relay {

class Server {
  public:
    // Binds the listening socket and loads the TLS files; throws std::runtime_error
    // with a readable text when either fails.
    explicit Server(Config config);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const;
    // SIGTERM and SIGINT start a drain.
    void handle_signals();
    // Serves until a drain has closed every socket (or its deadline passed).
    void run();
    // Stop accepting, let every socket flush and close. Safe from any thread.
    void drain();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace keldorix::relay
