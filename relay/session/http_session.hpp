// One HTTP connection: answers /health, /api/stats and /api/ledger, or hands the
// socket to a WebSocketSession when the request is an upgrade (on any path).
#pragma once

#include <memory>
#include <optional>

#include "io/net.hpp"
#include "io/proxy_header.hpp"
#include "io/worker.hpp"
#include "session/http_routes.hpp"
#include "session/server_context.hpp"
#include "session/websocket_session.hpp"

namespace keldorix::relay {

template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>>, public Drainable {
  public:
    // Without a slot, the peer is a trusted proxy: the connection is counted against
    // the client its PROXY header or X-Forwarded-For names.
    HttpSession(Stream&& stream, ServerContext& ctx, Worker& worker,
                std::optional<AddressSlot> slot)
        : stream_(std::move(stream)),
          ctx_(ctx),
          worker_(worker),
          id_(ctx.add(*this)),
          slot_(std::move(slot)) {}

    ~HttpSession() {
        ctx_.remove(id_);
    }

    void run() {
        // Accepted just before a drain began: it was not among the sessions asked.
        if (ctx_.draining) return drain_here();
        if (slot_) return begin();
        // From a trusted proxy: a PROXY header, if one comes first, names the client.
        async_read_proxy_header(beast::get_lowest_layer(stream_).socket(),
                                [self = this->shared_from_this()](
                                    beast::error_code ec, std::optional<net::ip::address> client) {
                                    if (ec || (client && !self->count_as(*client))) {
                                        return beast::get_lowest_layer(self->stream_).close();
                                    }
                                    self->begin();
                                });
    }

    void drain() override {
        if (auto self = this->weak_from_this().lock()) {
            net::post(stream_.get_executor(), [self = std::move(self)] { self->drain_here(); });
        }
    }

  private:
    static constexpr auto handshake_time = std::chrono::seconds(30);
    static constexpr auto keep_alive_time = std::chrono::seconds(30);

    void begin() {
        if constexpr (is_tls<Stream>) {
            beast::get_lowest_layer(stream_).expires_after(handshake_time);
            stream_.async_handshake(
                ssl::stream_base::server,
                beast::bind_front_handler(&HttpSession::on_handshake, this->shared_from_this()));
        } else {
            do_read();
        }
    }

    // Counts this connection against `client`; false when the client has its fill.
    bool count_as(const net::ip::address& client) {
        if (auto claimed = ctx_.addresses.claim(client)) slot_.emplace(std::move(*claimed));
        return slot_.has_value();
    }

    void drain_here() {
        draining_ = true;
        // An answer being written finishes first and then closes; a connection that
        // is waiting (for a handshake or a next request) closes now.
        if (!writing_) beast::get_lowest_layer(stream_).close();
    }

    void on_handshake(beast::error_code ec) {
        if (ec) return;
        do_read();
    }

    void do_read() {
        if (draining_) return do_close();
        parser_.emplace();
        parser_->header_limit(16 * 1024);
        parser_->body_limit(16 * 1024);
        beast::get_lowest_layer(stream_).expires_after(keep_alive_time);
        http::async_read(
            stream_, buffer_, *parser_,
            beast::bind_front_handler(&HttpSession::on_read, this->shared_from_this()));
    }

    void on_read(beast::error_code ec, std::size_t) {
        if (ec == http::error::end_of_stream) return do_close();
        if (ec) return;

        auto& request = parser_->get();
        if (websocket::is_upgrade(request) && !draining_) {
            // Through a trusted proxy without a PROXY header: the client is the one its
            // X-Forwarded-For names, or else the proxy itself.
            if (!slot_) {
                beast::error_code ec;
                const auto peer = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
                const auto named = ctx_.proxies.forwarded_client(request["X-Forwarded-For"]);
                if (ec || !count_as(named ? *named : peer.address())) {
                    return beast::get_lowest_layer(stream_).close();
                }
            }
            std::make_shared<WebSocketSession<Stream>>(std::move(stream_), ctx_, worker_,
                                                       std::move(*slot_))
                ->run(parser_->release());
            slot_.reset();
            return;
        }

        const auto answer =
            draining_ ? HttpAnswer{503, R"({"ok":false,"error":"shutting down"})", {}}
                      : answer_http({request.method_string(), request.target(),
                                     request[http::field::access_control_request_headers]},
                                    ctx_.state, ctx_.started);
        auto& res = response_.emplace(static_cast<http::status>(answer.status), request.version());
        res.set(http::field::server, "keldorix-relay");
        res.set(http::field::access_control_allow_origin, "*");
        res.set(http::field::cache_control, "no-store");
        for (const auto& [name, value] : answer.headers) res.set(name, value);
        if (!answer.body.empty()) res.set(http::field::content_type, "application/json");
        res.keep_alive(request.keep_alive() && !draining_);
        if (request.method() == http::verb::head) {
            res.content_length(answer.body.size());
        } else {
            res.body() = answer.body;
            res.prepare_payload();
            if (answer.status == 204) res.erase(http::field::content_length);
        }
        writing_ = true;
        http::async_write(
            stream_, res,
            beast::bind_front_handler(&HttpSession::on_write, this->shared_from_this()));
    }

    void on_write(beast::error_code ec, std::size_t) {
        writing_ = false;
        if (ec) return;
        const bool keep_alive = response_->keep_alive();
        response_.reset();
        if (keep_alive) {
            do_read();
        } else {
            do_close();
        }
    }

    void do_close() {
        if constexpr (is_tls<Stream>) {
            beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
        } else {
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        }
    }

    Stream stream_;
    beast::flat_buffer buffer_;
    ServerContext& ctx_;
    Worker& worker_;
    std::uint64_t id_;
    std::optional<AddressSlot> slot_;  // handed on to the WebSocket session
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::string_body>> response_;
    bool writing_ = false;
    bool draining_ = false;
};

}  // namespace keldorix::relay
