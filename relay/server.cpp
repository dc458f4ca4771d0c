#include "server.hpp"

#include <csignal>
#include <stdexcept>

#include "listener.hpp"
#include "memory_state.hpp"
#include "redis_state.hpp"

namespace keldorix::relay {
namespace {

constexpr auto expiry_interval = std::chrono::seconds(5);

std::unique_ptr<ssl::context> make_tls(const Config& config) {
    if (config.tls_cert.empty()) return nullptr;
    auto tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                     ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                     ssl::context::single_dh_use);
    beast::error_code ec;
    tls->use_certificate_chain_file(config.tls_cert, ec);
    if (ec)
        throw std::runtime_error("cannot load --tls-cert " + config.tls_cert + ": " + ec.message());
    tls->use_private_key_file(config.tls_key, ssl::context::pem, ec);
    if (ec)
        throw std::runtime_error("cannot load --tls-key " + config.tls_key + ": " + ec.message());
    return tls;
}

// In memory unless --redis names a Redis to share it through.
std::unique_ptr<State> make_state(const Config& config, RedisState*& redis) {
    if (config.redis_host.empty()) {
        return std::make_unique<MemoryState>(config.limits, config.retention);
    }
    auto state = std::make_unique<RedisState>(config);
    redis = state.get();
    return state;
}

}  // namespace

// Members are destroyed in reverse order: the io_context goes before the context
// and state that the sessions it still holds refer to.
struct Server::Impl {
    Config config;
    RedisState* redis = nullptr;  // the state, when shared through Redis
    std::unique_ptr<State> state;
    ServerContext ctx;
    std::unique_ptr<ssl::context> tls;
    net::io_context ioc{1};
    std::shared_ptr<Listener> listener;
    net::signal_set signals{ioc};
    net::steady_timer expiry{ioc};
    net::steady_timer drain_deadline{ioc};

    explicit Impl(Config c)
        : config(std::move(c)),
          state(make_state(config, redis)),
          ctx{config, *state},
          tls(make_tls(config)) {
        beast::error_code ec;
        const auto address = net::ip::make_address(config.host, ec);
        if (ec) throw std::runtime_error("--listen: " + config.host + " is not an IP address");
        try {
            listener = std::make_shared<Listener>(ioc, tcp::endpoint(address, config.port), ctx,
                                                  tls.get());
        } catch (const boost::system::system_error& e) {
            throw std::runtime_error("cannot listen on " + config.host + ":" +
                                     std::to_string(config.port) + ": " + e.code().message());
        }
        if (redis) redis->start(ioc);
    }

    void schedule_expiry() {
        expiry.expires_after(expiry_interval);
        expiry.async_wait([this](beast::error_code ec) {
            if (ec) return;
            state->expire();
            schedule_expiry();
        });
    }

    void begin_drain() {
        if (ctx.draining) return;
        ctx.draining = true;
        listener->stop();
        signals.cancel();
        expiry.cancel();
        if (ctx.session_count() == 0) return stop_redis();  // nothing left: run() returns
        ctx.on_drained = [this] {
            drain_deadline.cancel();
            stop_redis();
        };
        drain_deadline.expires_after(config.drain_timeout);
        drain_deadline.async_wait([this](beast::error_code ec) {
            if (!ec) ioc.stop();  // sockets that did not close in time are dropped
        });
        for (Drainable* session : ctx.sessions()) session->drain();
    }

    void stop_redis() {
        if (redis) redis->stop();
    }
};

Server::Server(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Server::~Server() {
    impl_->ctx.stopped = true;  // sessions still held by the io_context skip the state
    if (impl_->redis) impl_->redis->close_now();  // its sockets and timers go before the io_context
}

std::uint16_t Server::port() const {
    return impl_->listener->port();
}

void Server::handle_signals() {
    impl_->signals.add(SIGTERM);
    impl_->signals.add(SIGINT);
    impl_->signals.async_wait([impl = impl_.get()](beast::error_code ec, int) {
        if (!ec) impl->begin_drain();
    });
}

void Server::run() {
    impl_->listener->run();
    impl_->schedule_expiry();
    impl_->ioc.run();
    impl_->ctx.stopped = true;
}

void Server::drain() {
    net::post(impl_->ioc, [impl = impl_.get()] { impl->begin_drain(); });
}

}  // namespace keldorix::relay
