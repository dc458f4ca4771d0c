// Accepts connections and starts a session for each (TLS first when configured).
// Each new socket goes to the next of the worker io_contexts in turn, and its
// session runs there for its whole life.
#pragma once

#include <memory>
#include <vector>

#include "io/net.hpp"
#include "io/worker.hpp"
#include "session/server_context.hpp"
#include "session/session_start.hpp"

namespace keldorix::relay {

class Listener : public std::enable_shared_from_this<Listener> {
    using ReusePort = net::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

  public:
    // Throws boost::system::system_error when the address cannot be bound.
    Listener(net::io_context& ioc, std::vector<Worker*> workers, const tcp::endpoint& endpoint,
             ServerContext& ctx, ssl::context* tls)
        : workers_(std::move(workers)), acceptor_(ioc), retry_(ioc), ctx_(ctx), tls_(tls) {
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(net::socket_base::reuse_address(true));
        if (ctx.config.reuse_port) acceptor_.set_option(ReusePort(true));
        acceptor_.bind(endpoint);
        acceptor_.listen(net::socket_base::max_listen_connections);
    }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    void run() { do_accept(); }

    void stop() {
        beast::error_code ignored;
        acceptor_.close(ignored);
        retry_.cancel();
    }

  private:
    void do_accept() {
        Worker& worker = *workers_[next_worker_];
        next_worker_ = (next_worker_ + 1) % workers_.size();
        acceptor_.async_accept(
            worker.context(),
            beast::bind_front_handler(&Listener::on_accept, shared_from_this(), std::ref(worker)));
    }

    void on_accept(Worker& worker, beast::error_code ec, tcp::socket socket) {
        if (!acceptor_.is_open()) return;
        if (ec) {
            // Out of descriptors and the like: try again shortly instead of spinning.
            retry_.expires_after(std::chrono::milliseconds(50));
            retry_.async_wait([self = shared_from_this()](beast::error_code e) {
                if (!e) self->do_accept();
            });
            return;
        }
        if (ctx_.session_count() < ctx_.config.limits.max_connections) {
            beast::error_code ec;
            const auto peer = socket.remote_endpoint(ec);
            if (!ec) {
                // A trusted proxy's connection is counted against the client it names,
                // once the session has read that; any other against its own address.
                const bool proxied = ctx_.proxies.contains(peer.address());
                std::optional<AddressSlot> slot =
                    proxied ? std::nullopt : ctx_.addresses.claim(peer.address());
                if (proxied || slot) {
                    socket.set_option(tcp::no_delay(true), ec);
                    // The session starts on the thread that will serve it.
                    auto executor = socket.get_executor();
                    net::post(executor,
                              [self = shared_from_this(), &worker, socket = std::move(socket),
                               slot = std::move(slot)]() mutable {
                                  self->start(worker, std::move(socket), std::move(slot));
                              });
                }
            }
        }  // else the socket closes as it goes out of scope
        do_accept();
    }

    void start(Worker& worker, tcp::socket socket, std::optional<AddressSlot> slot) {
        if (tls_) {
            start_tls_session(std::move(socket), *tls_, ctx_, worker, std::move(slot));
        } else {
            start_plain_session(std::move(socket), ctx_, worker, std::move(slot));
        }
    }

    std::vector<Worker*> workers_;
    std::size_t next_worker_ = 0;
    tcp::acceptor acceptor_;
    net::steady_timer retry_;
    ServerContext& ctx_;
    ssl::context* tls_;
};

}  // namespace keldorix::relay
