// The peer at work: its one conversation, the relay's rooms and presence,
// connection requests, and what standard input asks and standard output
// reports.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "event_log.hpp"
#include "protocol/conversation.hpp"
#include "protocol/identity.hpp"
#include "protocol/packet.hpp"
#include "protocol/relay_messages.hpp"
#include "relay_link.hpp"
#include "tamper.hpp"

namespace keldorix::peer {

class PeerSession {
  public:
    struct Settings {
        bool request = false;
        bool accept = false;
        bool echo = false;
        bool stay = false;
        std::vector<Tamper> tampers;
    };

    // `link` may be null: packets are then printed for carrying by hand.
    PeerSession(boost::asio::io_context& io, Identity me, Settings settings, EventLog& log,
                RelayLink* link);

    // Reports the identity and, given an address, starts the conversation
    // with its owner; false (reported) when the address is no key.
    bool start(const std::optional<std::string>& address);
    // Runs once the session is done: input ended and everything was sent.
    void on_finished(std::function<void()> finished) { finished_ = std::move(finished); }

    void relay_opened();
    void relay_frame(const std::string& frame);
    void relay_closed(const std::string& why);

    void input_line(const std::string& line);
    void input_too_long();
    void input_ended();

    // Ends now (a signal); what is still unsent is reported.
    void shutdown();

  private:
    struct Outgoing {
        std::uint64_t id;
        std::uint64_t seq;
        bool pq;
        std::string frame;
        bool in_flight = false;
    };

    void begin(Conversation conv);
    void join_own_room();
    void announce();
    void send_requests();
    void send_text(const std::string& text);
    void flush();
    void written(std::uint64_t id, bool ok);
    void read_pasted(const Json& packet);
    void read_from_relay(const Incoming& in);
    void report_read(const ReadResult& r);
    void on_presence(const Json& payload);
    bool keep_presence(const Sender& from);
    void on_request(const Json& payload);
    void on_peer_left(const std::string& nick);
    void on_join_refused(const Incoming& in);
    void after(std::chrono::milliseconds delay, std::function<void()> fn);
    void maybe_finish();
    void finish();

    boost::asio::io_context& io_;
    Identity me_;
    Settings settings_;
    EventLog& log_;
    RelayLink* link_;
    RandomSource random_ = system_random();

    std::optional<Conversation> conv_;
    NonceLog nonce_log_;
    bool heard_from_peer_ = false;
    // Who is online, by identity hash (hex): the nick, oldest arrival first.
    std::vector<std::pair<std::string, std::string>> presence_;
    std::deque<Outgoing> outbox_;
    std::size_t outbox_bytes_ = 0;
    std::uint64_t next_id_ = 0;
    bool refused_once_ = false;

    boost::asio::steady_timer presence_timer_;
    std::vector<std::shared_ptr<boost::asio::steady_timer>> timers_;
    bool input_ended_ = false;
    bool finishing_ = false;
    std::function<void()> finished_;
};

}  // namespace keldorix::peer
