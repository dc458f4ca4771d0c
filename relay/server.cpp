#include "server.hpp"

#include <algorithm>
#include <csignal>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cluster/redis_cluster.hpp"
#include "cluster/redis_link.hpp"
#include "cluster/redis_store.hpp"
#include "io/worker.hpp"
#include "session/listener.hpp"
#include "state/memory_store.hpp"
#include "state/relay_state.hpp"

namespace keldorix::relay {
namespace {

constexpr auto expiry_interval = std::chrono::seconds(5);

std::unique_ptr<ssl::context> make_tls(const Config& config) {
    if (config.tls_cert.empty()) return nullptr;
    auto tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                     ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                     ssl::context::single_dh_use);
    // TLS 1.2 with ephemeral ECDH and authenticated encryption only (no static RSA
    // key exchange, no CBC); TLS 1.3's suites are all of that kind and stay as they are.
    if (SSL_CTX_set_cipher_list(tls->native_handle(),
                                "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305") != 1) {
        throw std::runtime_error("this OpenSSL has none of the TLS 1.2 suites the relay offers");
    }
    beast::error_code ec;
    tls->use_certificate_chain_file(config.tls_cert, ec);
    if (ec)
        throw std::runtime_error("cannot load --tls-cert " + config.tls_cert + ": " + ec.message());
    tls->use_private_key_file(config.tls_key, ssl::context::pem, ec);
    if (ec)
        throw std::runtime_error("cannot load --tls-key " + config.tls_key + ": " + ec.message());
    return tls;
}

std::size_t thread_count(const Config& config) {
    if (config.threads > 0) return config.threads;
    return std::max(1u, std::thread::hardware_concurrency());
}

std::vector<std::unique_ptr<Worker>> make_workers(std::size_t count) {
    std::vector<std::unique_ptr<Worker>> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(std::make_unique<Worker>());
    return out;
}

std::string random_id() {
    std::random_device random;
    std::uniform_int_distribution<std::uint64_t> any;
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (int half = 0; half < 2; ++half) {
        std::uint64_t bits = any(random);
        for (int i = 0; i < 16; ++i, bits >>= 4) out += digits[bits & 15];
    }
    return out;
}

// A relay on its own keeps everything in memory; with --redis, several processes
// share rooms, kept packets, ledger and counts through one Redis.
struct Deployment {
    std::unique_ptr<RedisLink> link;  // with --redis only
    RedisCluster* redis_cluster = nullptr;
    std::unique_ptr<Store> store;
    std::unique_ptr<Cluster> cluster;

    explicit Deployment(const Config& config) {
        if (config.redis_host.empty()) {
            store = std::make_unique<MemoryStore>(config.retention);
            cluster = std::make_unique<Alone>();
            return;
        }
        // Names this process in what it publishes and keeps.
        const std::string process_id = random_id();
        link = std::make_unique<RedisLink>(config);
        store = std::make_unique<RedisStore>(*link, config, process_id);
        auto shared = std::make_unique<RedisCluster>(*link, process_id);
        redis_cluster = shared.get();
        cluster = std::move(shared);
    }
};

}  // namespace

// One Worker (io_context) per thread, each run by exactly one thread, so a session's
// handlers never run concurrently. The first runs in run()'s caller and also holds the
// listener, the signals and the timers.
//
// Members are destroyed in reverse order: the io_contexts go before the context and
// state that the sessions they still hold refer to.
struct Server::Impl {
    Config config;
    Deployment deployment;
    RelayState state;
    ServerContext ctx;
    std::unique_ptr<ssl::context> tls;
    std::vector<std::unique_ptr<Worker>> workers;
    // Threads without sockets yet must not run out of work and return.
    std::vector<net::executor_work_guard<net::io_context::executor_type>> keep_running;
    net::io_context& main;
    std::shared_ptr<Listener> listener;
    net::signal_set signals{main};
    net::steady_timer expiry{main};
    net::steady_timer drain_deadline{main};

    explicit Impl(Config c)
        : config(std::move(c)),
          deployment(config),
          state(config.limits, *deployment.store, *deployment.cluster),
          ctx{config, state},
          tls(make_tls(config)),
          workers(make_workers(thread_count(config))),
          main(workers.front()->context()) {
        beast::error_code ec;
        const auto address = net::ip::make_address(config.host, ec);
        if (ec) throw std::runtime_error("--listen: " + config.host + " is not an IP address");
        std::vector<Worker*> serving;
        for (auto& worker : workers) {
            serving.push_back(worker.get());
            keep_running.push_back(net::make_work_guard(worker->context()));
        }
        try {
            listener = std::make_shared<Listener>(
                main, std::move(serving), tcp::endpoint(address, config.port), ctx, tls.get());
        } catch (const boost::system::system_error& e) {
            throw std::runtime_error("cannot listen on " + config.host + ":" +
                                     std::to_string(config.port) + ": " + e.code().message());
        }
        if (deployment.link) {
            deployment.redis_cluster->set_events(state);
            deployment.link->start();
        }
    }

    ~Impl() {
        ctx.stopped = true;  // sessions still held by the io_contexts skip the state
        // Redis's thread ends first: nothing of it calls into the state afterwards.
        if (deployment.link) deployment.link->stop();
        for (auto& worker : workers) worker->shutdown();
        ctx.drop_waiters();
        ctx.drop_session_waiters();
    }

    void schedule_expiry() {
        expiry.expires_after(expiry_interval);
        expiry.async_wait([this](beast::error_code ec) {
            if (ec) return;
            state.expire();
            ctx.addresses.forget_idle();
            schedule_expiry();
        });
    }

    void stop_all() {
        keep_running.clear();
        for (auto& worker : workers) worker->context().stop();
    }

    void begin_drain() {
        if (ctx.draining) return;
        listener->stop();
        signals.cancel();
        expiry.cancel();
        // The last session may end on any thread; the stop is done on this one.
        ctx.on_drained = [this] { net::post(main, [this] { stop_all(); }); };
        ctx.draining = true;
        if (ctx.session_count() == 0) return stop_all();
        drain_deadline.expires_after(config.drain_timeout);
        drain_deadline.async_wait([this](beast::error_code ec) {
            if (!ec) stop_all();  // sockets that did not close in time are dropped
        });
        ctx.drain_sessions();
    }
};

Server::Server(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Server::~Server() = default;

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
    std::vector<std::jthread> threads;
    for (std::size_t i = 1; i < impl_->workers.size(); ++i) {
        threads.emplace_back([worker = impl_->workers[i].get()] { worker->run(); });
    }
    impl_->workers.front()->run();
    impl_->stop_all();
    threads.clear();  // joins
    impl_->ctx.stopped = true;
}

void Server::drain() {
    net::post(impl_->main, [impl = impl_.get()] { impl->begin_drain(); });
}

}  // namespace keldorix::relay
