/*
 * Drives one peer: it reports the identity, holds at most one conversation (opened from a given
 * address or from an accepted connection request), and routes each relay frame by its kind to the
 * presence, request, packet, departure or refusal handler. Typed lines become packets that wait in
 * a byte-capped outbox until the relay socket confirms each write; without a relay link they are
 * printed instead, and a pasted packet is read rather than sent. Delayed actions go through
 * `after`, whose timers are cancelled and whose callbacks are skipped once finishing starts. The
 * session ends through maybe_finish, once input has ended and the outbox is empty (unless `stay`
 * is set), or through shutdown; finish then stops the link before calling the finished callback.
 */
#include "peer_session.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>

#include "protocol/page_text.hpp"
#include "protocol/texts.hpp"

namespace keldorix::peer {

namespace net = boost::asio;
using namespace std::chrono_literals;

namespace {

// As the page times them.
constexpr auto kPresenceEvery = 10s;
constexpr auto kRejoinAfter = 1500ms;
constexpr auto kRejoinAfterRefusal = 2s;
// Offsets, not gaps: each one is measured from the moment send_requests runs, so one call
// schedules three requests.
constexpr std::chrono::milliseconds kRequestDelays[] = {0ms, 2000ms, 5000ms};
// Anyone online can announce; the newest this many are kept, as the page does.
constexpr std::size_t kPresenceMax = 100;
// What may wait for the relay before typed lines are refused.
constexpr std::size_t kMaxUnsentBytes = 64 * 1024 * 1024;

// Wall-clock milliseconds since the epoch, used as the timestamp in presence and request messages.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What the page's paste detection takes for a packet: a JSON object with
// `v`, `iv` and `ct` that hold something, and a `seq`.
std::optional<Json> pasted_packet(std::string_view text) {
    // A cheap prefix test, so that ordinary typed text is never handed to the JSON parser.
    if (!text.starts_with('{')) return std::nullopt;
    // Parsing with exceptions turned off: malformed text yields a discarded value instead of
    // throwing.
    auto p = Json::parse(text, nullptr, false);
    if (p.is_discarded() || !p.is_object()) return std::nullopt;
    const auto holds = [&](const char* name) { return truthy(member(p, name)); };
    const auto seq = p.find("seq");
    // `seq` only has to be present and non-null, whereas `v`, `iv` and `ct` must also pass
    // `truthy`.
    if (!holds("v") || !holds("iv") || !holds("ct") || seq == p.end() || seq->is_null()) {
        return std::nullopt;
    }
    return p;
}

// Turns the relay's refusal code into the text shown in the error line; any code not listed gets
// the generic fallback.
const char* refusal_reason(const std::string& reason) {
    if (reason == "room_limit") return "te veel kamers op deze verbinding";
    if (reason == "bad_name") return "ongeldige kamernaam";
    if (reason == "rate") return "te veel aanmeldingen kort na elkaar";
    if (reason == "address_limit") return "te veel verbindingen vanaf dit adres";
    return "onbekende reden";
}

}  // namespace

// `link` is held as a plain pointer and is not owned; the presence timer runs on the same
// io_context as every other timer.
PeerSession::PeerSession(net::io_context& io, Identity me, Settings settings, EventLog& log,
                         RelayLink* link)
    : io_(io),
      me_(std::move(me)),
      settings_(std::move(settings)),
      log_(log),
      link_(link),
      presence_timer_(io) {}

// Without an address the session only waits for a connection request. If the address cannot be
// turned into a conversation, the error is logged, false is returned and no conversation exists.
bool PeerSession::start(const std::optional<std::string>& address) {
    log_.emit(
        {{"event", "identity"}, {"nick", me_.nick}, {"bundle", me_.bundle}, {"hint", me_.hint}});
    if (!address) return true;
    auto conv = connect_conversation(me_, *address);
    if (!conv.ok()) {
        log_.error(conv.error());
        return false;
    }
    begin(std::move(conv).value());
    return true;
}

// Replaces any current conversation. The room is joined here only if the socket is already open;
// otherwise relay_opened joins it once the socket opens.
void PeerSession::begin(Conversation conv) {
    conv_ = std::move(conv);
    log_.emit({{"event", "connected"},
               {"name", conv_->name},
               {"chatId", conv_->chat_id},
               {"role", conv_->initiator ? "initiator" : "responder"},
               {"kx", conv_->kx_type}});
    log_.emit({{"event", "safety"}, {"numbers", conv_->safety_numbers}});
    if (link_ && link_->is_open()) {
        join_own_room();
        // In case the peer's first packet went out before the relay had our join.
        after(kRejoinAfter, [this] { join_own_room(); });
        // Requests go out only when the `request` setting asks for them; each one rechecks the
        // link and whether the peer was heard from when it fires.
        if (settings_.request) send_requests();
    }
}

void PeerSession::join_own_room() {
    // Does nothing without a conversation or an open socket, so it is safe to call from delayed
    // callbacks.
    if (conv_ && link_ && link_->is_open()) link_->send(join_message(conv_->chat_id, me_.nick));
}

// ---- the relay ------------------------------------------------------------

void PeerSession::relay_opened() {
    log_.emit({{"event", "relay"}, {"state", "online"}});
    // Reset on every new socket, so a refusal after a reconnect gets its one retry again.
    refused_once_ = false;
    // The own room first, then what waited for the socket, then presence.
    join_own_room();
    // Sends again the outbox items that are not in flight; written(false) put back those that were
    // lost with the previous socket.
    flush();
    announce();
    // Requests are repeated after a reconnect only while nothing has been read from the peer.
    if (conv_ && settings_.request && !heard_from_peer_) send_requests();
}

void PeerSession::relay_closed(const std::string& why) {
    log_.emit({{"event", "relay"}, {"state", "offline"}, {"reason", why}});
    // The timer is cancelled so announce stops rescheduling itself until the next open starts the
    // chain again.
    presence_timer_.cancel();
    // The list only reflects announcements that arrive while connected, so it is emptied with the
    // socket.
    presence_.clear();
    // Closing can be the last event the session waits for before it finishes.
    maybe_finish();
}

// Joins the presence room and announces, then re-arms the timer for the next round in 10 s.
// Calling it again while a wait is pending resets the timer, which cancels the old wait, so only
// one chain runs. A cancelled wait (error code set) ends the chain.
void PeerSession::announce() {
    if (!link_ || !link_->is_open()) return;
    link_->send(join_message(kPresenceRoom, me_.nick));
    link_->send(presence_message(me_, now_ms()));
    presence_timer_.expires_after(kPresenceEvery);
    presence_timer_.async_wait([this](boost::system::error_code ec) {
        if (!ec) announce();
    });
}

// At 0, 2 and 5 s: one request may be lost, or the peer not yet listening.
void PeerSession::send_requests() {
    for (const auto delay : kRequestDelays) {
        // Each callback rechecks the conditions when it fires, so once the peer has been heard
        // from, or the socket has closed, the remaining requests send nothing.
        after(delay, [this] {
            if (conv_ && link_ && link_->is_open() && !heard_from_peer_) {
                link_->send(conn_request_message(me_, conv_->peer_key, now_ms()));
            }
        });
    }
}

void PeerSession::relay_frame(const std::string& frame) {
    // Frames that are not JSON are dropped without a report.
    const auto message = Json::parse(frame, nullptr, false);
    if (message.is_discarded()) return;
    const Incoming in = classify(message, me_.nick);
    switch (in.kind) {
        case Incoming::Kind::presence:
            on_presence(in.payload);
            break;
        case Incoming::Kind::conn_request:
            on_request(in.payload);
            break;
        case Incoming::Kind::packet:
            read_from_relay(in);
            break;
        case Incoming::Kind::peer_left:
            on_peer_left(in.nick);
            break;
        case Incoming::Kind::join_refused:
            on_join_refused(in);
            break;
        case Incoming::Kind::ignored:
            break;
    }
}

void PeerSession::on_presence(const Json& payload) {
    const auto from = sender_of(payload);
    // Our own announcements, recognised by public key, are ignored.
    if (!from || from->key == me_.public_key) return;
    // A sender already in the list is not logged again, so each one is reported online once until
    // it leaves or the list is cleared.
    if (!keep_presence(*from)) return;
    log_.emit({{"event", "presence"}, {"nick", from->nick}, {"online", true}});
    // The peer just came online: now a request reaches it.
    if (conv_ && settings_.request && !heard_from_peer_ && from->key == conv_->peer_key) {
        send_requests();
    }
}

// Answers whether the sender is new to the list.
bool PeerSession::keep_presence(const Sender& from) {
    // Linear search by identity hash. When the list holds 100 entries, the oldest (the front) is
    // erased before the newcomer is appended: the 101st distinct sender pushes out the first.
    const auto known = std::find_if(presence_.begin(), presence_.end(),
                                    [&](const auto& entry) { return entry.first == from.id; });
    if (known != presence_.end()) return false;
    if (presence_.size() >= kPresenceMax) presence_.erase(presence_.begin());
    presence_.emplace_back(from.id, from.nick);
    return true;
}

void PeerSession::on_peer_left(const std::string& nick) {
    // Removes by nick, not by identity hash, so every entry with that nick goes; the event is
    // logged only if something was removed.
    if (std::erase_if(presence_, [&](const auto& entry) { return entry.second == nick; })) {
        log_.emit({{"event", "presence"}, {"nick", nick}, {"online", false}});
    }
}

void PeerSession::on_request(const Json& payload) {
    const auto target = payload.find("targetHash");
    // A request counts as ours only if its target hash equals our own hint.
    if (target == payload.end() || *target != me_.hint) return;  // for someone else
    const auto from = sender_of(payload);
    // With a conversation, requests are ignored, as the page ignores them.
    if (!from || conv_) return;
    // The requester is listed as present even when the request is not accepted.
    keep_presence(*from);
    log_.emit({{"event", "request"},
               {"nick", from->nick},
               {"bundle", from->bundle},
               {"accepted", settings_.accept}});
    if (!settings_.accept) return;
    // Accepting opens the conversation with the bundle the request carried; if that fails, nothing
    // further happens and the session keeps waiting.
    auto conv = connect_conversation(me_, from->bundle);
    if (conv.ok()) begin(std::move(conv).value());
}

void PeerSession::on_join_refused(const Incoming& in) {
    // Refusals for any room other than the conversation's own are ignored.
    if (!conv_ || in.room != conv_->chat_id) return;
    const std::string why = refusal_reason(in.reason);
    // On the second refusal there is no further retry, and this stays so until relay_opened resets
    // the flag.
    if (refused_once_) {
        log_.error("De relay laat deze chat niet toe (" + why +
                   "). Berichten gaan nu alleen met de hand over.");
        return;
    }
    refused_once_ = true;
    log_.error("De relay weigerde deze chat (" + why + "). Nog één poging…");
    after(kRejoinAfterRefusal, [this] { join_own_room(); });
}

// ---- reading ---------------------------------------------------------------

void PeerSession::read_from_relay(const Incoming& in) {
    // The room names the conversation; a packet of any other room is not ours.
    if (!conv_ || (!in.room.empty() && !matches_room(conv_->chat_id, in.room))) return;
    // Both the relay path and the pasted path share nonce_log_, so a packet seen through one of
    // them counts as seen for the other.
    const auto r = read_packet(*conv_, me_, in.packet, nonce_log_, true);
    if (r.outcome == ReadResult::Outcome::refused) {
        // Repeats the relay sends on a join, and positions already passed,
        // fail quietly; so does a replay (the page says nothing of it here).
        if (is_stale(in.packet, conv_->recv_seq) || r.error.empty() ||
            r.error.find("al gelezen") != std::string::npos) {
            return;
        }
        // The error event carries the packet's seq only when the packet has one.
        const auto seq = in.packet.find("seq");
        Json event = {{"event", "error"}, {"text", r.error}};
        if (seq != in.packet.end()) event["seq"] = *seq;
        log_.emit(event);
        return;
    }
    report_read(r);
}

// Unlike the relay path, every refusal is reported here, stale positions and replays included.
void PeerSession::read_pasted(const Json& packet) {
    if (!conv_) return log_.error(kNoRecvChain);
    const auto r = read_packet(*conv_, me_, packet, nonce_log_, false);
    if (r.outcome == ReadResult::Outcome::refused) {
        Json event = {{"event", "error"}, {"text", r.error}};
        if (const auto seq = packet.find("seq"); seq != packet.end()) event["seq"] = *seq;
        return log_.emit(event);
    }
    report_read(r);
}

void PeerSession::report_read(const ReadResult& r) {
    // Only a `shown` result is reported; any other outcome that was not refused passes without
    // output.
    if (r.outcome != ReadResult::Outcome::shown) return;
    // Having read from the peer stops further connection requests, since each one checks this
    // flag.
    heard_from_peer_ = true;
    if (r.type != "text") {
        Json event = {{"event", "file"}, {"seq", r.seq}};
        // Copies only the file fields that are present.
        for (const char* name : {"name", "mime", "size"}) {
            if (r.file.contains(name)) event[name] = r.file[name];
        }
        return log_.emit(event);
    }
    log_.emit({{"event", "message"}, {"seq", r.seq}, {"text", r.text}, {"pq", r.pq}});
    // With `echo`, each text received goes back to the peer as a new packet.
    if (settings_.echo) send_text(r.text);
}

// ---- sending ---------------------------------------------------------------

void PeerSession::input_line(const std::string& line) {
    // The line is trimmed first; a line that is empty after trimming is ignored.
    const std::string text(trim_text(line));
    if (text.empty()) return;
    // Text shaped like a packet is read as one and is never sent as a message.
    if (const auto packet = pasted_packet(text)) return read_pasted(*packet);
    send_text(text);
}

void PeerSession::input_too_long() {
    log_.error("line longer than 8 MiB: not sent");
}

void PeerSession::send_text(const std::string& text) {
    if (!conv_) return log_.error(kNoSendChain);
    // The cap only applies with a relay link. It compares the bytes still unconfirmed plus this
    // text against 64 MiB: with 63 MiB waiting, a 2 MiB line is refused.
    if (link_ && outbox_bytes_ + text.size() > kMaxUnsentBytes) {
        return log_.error("the relay has not taken what waits already: not sent");
    }
    SentPacket sent = make_packet(*conv_, text, random_);
    // Tampers change the finished packet's JSON, after it was built.
    const auto applied = apply_tampers(settings_.tampers, sent.packet);
    if (!applied.empty()) log_.emit({{"event", "tamper"}, {"seq", sent.seq}, {"kinds", applied}});
    // A packet marked by the `drop` tamper is neither queued nor printed.
    if (sent.packet.contains("drop")) return;
    // Without a link the whole packet is printed, so it can be carried over by hand.
    if (!link_) {
        log_.emit({{"event", "packet"},
                   {"seq", sent.seq},
                   {"pq", sent.pq},
                   {"packet", sent.packet.dump()}});
        return;
    }
    std::string frame = packet_message(conv_->chat_id, sent.packet);
    // The frame's size is counted here, and written() subtracts the same size once the write
    // succeeds.
    outbox_bytes_ += frame.size();
    // Each item gets its own id, because write completions find their item by id while the deque
    // shifts under erasures.
    outbox_.push_back({next_id_++, sent.seq, sent.pq, std::move(frame)});
    flush();
}

// Packets wait, in order, until the relay's socket has written them; a lost
// socket leaves them for the next one.
void PeerSession::flush() {
    if (!link_ || !link_->is_open()) return;
    for (auto& item : outbox_) {
        // Items already handed to the socket are skipped, so each is written at most once per
        // socket.
        if (item.in_flight) continue;
        item.in_flight = true;
        // The callback carries the id rather than an iterator, since the outbox may change before
        // the write completes.
        link_->send(item.frame, [this, id = item.id](bool ok) { written(id, ok); });
    }
}

void PeerSession::written(std::uint64_t id, bool ok) {
    const auto it = std::find_if(outbox_.begin(), outbox_.end(),
                                 [id](const Outgoing& o) { return o.id == id; });
    // An id that is no longer queued is ignored.
    if (it == outbox_.end()) return;
    if (!ok) {
        // A failed write puts the item back to waiting; the next flush on a fresh socket sends it
        // again.
        it->in_flight = false;
        return;
    }
    log_.emit({{"event", "sent"}, {"seq", it->seq}, {"pq", it->pq}});
    outbox_bytes_ -= it->frame.size();
    outbox_.erase(it);
    // The last confirmed frame may be what the session was waiting for before it finishes.
    maybe_finish();
}

// ---- the end -----------------------------------------------------------------

void PeerSession::input_ended() {
    input_ended_ = true;
    maybe_finish();
}

void PeerSession::maybe_finish() {
    // With `stay` the session keeps running after input ends; unconfirmed packets also hold it
    // open.
    if (input_ended_ && !settings_.stay && outbox_.empty()) finish();
}

void PeerSession::shutdown() {
    // Unlike maybe_finish, this does not wait for the outbox; it only reports how many items are
    // left.
    if (!outbox_.empty()) {
        log_.error(std::to_string(outbox_.size()) +
                   " message(s) not sent: the relay did not take them");
    }
    finish();
}

void PeerSession::finish() {
    // Runs its steps only once, however many paths reach it.
    if (finishing_) return;
    finishing_ = true;
    presence_timer_.cancel();
    // Cancelled timers still run their handlers, which skip their action because finishing_ is now
    // set.
    for (const auto& timer : timers_) timer->cancel();
    if (link_) {
        // finished_ runs only after the link has closed its socket. Without a link it is posted,
        // so it never runs inside finish itself.
        link_->stop([this] {
            if (finished_) finished_();
        });
    } else if (finished_) {
        net::post(io_, finished_);
    }
}

void PeerSession::after(std::chrono::milliseconds delay, std::function<void()> fn) {
    // The lambda's copy of the shared pointer keeps the timer alive; the entry in timers_ lets
    // finish cancel it. The entry is removed when the handler runs, whether the timer fired or was
    // cancelled.
    auto timer = std::make_shared<net::steady_timer>(io_, delay);
    timers_.push_back(timer);
    timer->async_wait([this, timer, fn = std::move(fn)](boost::system::error_code ec) {
        std::erase(timers_, timer);
        if (!ec && !finishing_) fn();
    });
}

}  // namespace keldorix::peer
