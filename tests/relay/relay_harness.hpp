// Test harness for the relay: the real keldorix-relay process on a free loopback
// port, and independent clients (Beast) that talk WebSocket and HTTP to it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keldorix::relay::testing {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// keldorix-relay started with the given options and `--listen 127.0.0.1:0`, and
// `--threads 2` unless the options name a thread count.
// An AddressSanitizer build keeps freed memory aside, up to 256 MiB by default, to
// catch uses after free: a relay that frees a lot peaks that much higher.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr long sanitizer_quarantine_mib = 256;
#else
inline constexpr long sanitizer_quarantine_mib = 0;
#endif

class RelayProcess {
  public:
    explicit RelayProcess(std::vector<std::string> args = {});
    // Started through `command` (a program and its arguments, the relay's path among
    // them), which the relay's own arguments follow.
    RelayProcess(std::vector<std::string> command, std::vector<std::string> args);
    ~RelayProcess();
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    // SIGTERM, then wait; the exit code, or -1 when it had to be killed or crashed.
    int terminate(std::chrono::milliseconds grace = 10s);
    bool running();
    // Peak resident memory of the process (VmHWM) in KiB. Under AddressSanitizer it
    // includes what the sanitizer keeps of freed memory (see sanitizer_quarantine_mib).
    long peak_memory_kib() const;
    // Everything it wrote to standard output; complete after terminate().
    const std::string& output() const { return output_; }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::string output_;
};

// A self-signed certificate for 127.0.0.1 and its key, in a folder of its own that
// goes with it.
class TestCertificate {
  public:
    enum class Key { ec, rsa };
    explicit TestCertificate(Key key = Key::ec);
    ~TestCertificate();
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;

    bool made() const { return made_; }  // false when openssl could not make it
    // --tls-cert and --tls-key for the relay.
    std::vector<std::string> relay_args() const;

  private:
    std::string dir_, cert_, key_;
    bool made_ = false;
};

// Runs a command to its end; exit code and standard output.
struct CommandResult {
    int exit_code = -1;
    std::string output;  // stdout and stderr together
};
CommandResult run_relay_command(const std::vector<std::string>& args,
                                std::chrono::milliseconds timeout = 10s);

class WsClient {
  public:
    struct Options {
        bool reading = true;  // false: never read, like a client that hangs
        std::string path = "/";
        bool tls = false;  // wss:// without certificate checks (self-signed)
        // The loopback address the socket comes from (any 127.x.y.z), so that tests
        // can be several clients as the relay tells them apart.
        std::string source = "127.0.0.1";
        // Bytes written before anything else (a proxy's PROXY protocol header).
        std::string before = {};
        // Extra headers of the upgrade request (a proxy's X-Forwarded-For).
        std::vector<std::pair<std::string, std::string>> headers = {};
    };
    explicit WsClient(std::uint16_t port);
    WsClient(std::uint16_t port, Options options);
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    // Waits until written; false when the socket is gone.
    bool send_text(std::string text);
    bool send(const ordered_json& message) { return send_text(message.dump()); }
    // One frame of a text message sent in pieces; `last` ends the message.
    bool send_fragment(std::string text, bool last);
    // Bytes written as they are under the WebSocket (through TLS when it is on), in
    // writes of `piece` bytes each (all in one write when 0), with Nagle off so each
    // write leaves as its own segment. Waits until all are written.
    bool send_raw(std::string bytes, std::size_t piece = 0);
    // A WebSocket ping, written whether or not this client reads (its pong is read,
    // and dropped, with the other frames). Waits until written.
    bool ping();
    bool join(const std::string& room, const std::string& nick);
    bool packet(const std::string& room, const ordered_json& seq, const ordered_json& payload);

    // The next frame as raw text / parsed; nullopt after the timeout or at close.
    std::optional<std::string> next_text(std::chrono::milliseconds timeout = 5s);
    std::optional<ordered_json> next(std::chrono::milliseconds timeout = 5s);
    // Skips frames of other types.
    std::optional<ordered_json> next_of_type(const std::string& type,
                                             std::chrono::milliseconds timeout = 5s);
    // Every frame that arrives within the window.
    std::vector<ordered_json> collect(std::chrono::milliseconds window);
    // A barrier: joins this client's own room "sync-N" and returns every frame that
    // came before the answer. The relay handles a socket's messages in order and
    // writes each socket's frames in order, so everything this client (or a client
    // synced before it) caused has arrived by then.
    std::vector<ordered_json> sync(std::chrono::milliseconds timeout = 10s);

    void start_reading();  // for a client made with reading = false
    // True when the relay closed the connection within the timeout.
    bool wait_closed(std::chrono::milliseconds timeout = 5s);
    // The close code the relay sent, when it sent one.
    std::optional<int> close_code();

    struct Impl;  // one connection, plain or TLS

  private:
    std::unique_ptr<Impl> impl_;
    std::string sync_room_;
};

struct HttpReply {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string header(const std::string& name) const;  // case-insensitive, "" if absent
};
HttpReply http_request(std::uint16_t port, const std::string& method, const std::string& target,
                       std::vector<std::pair<std::string, std::string>> headers = {},
                       bool tls = false);
inline HttpReply http_get(std::uint16_t port, const std::string& target) {
    return http_request(port, "GET", target);
}

// A user's announced P-256 key (65 bytes in hex, made up from `name`: the relay
// checks only its digest) and the address the page derives from it, the first
// 8 bytes of SHA-256 over the key's bytes in hex.
struct Identity {
    std::string key;
    std::string hint;
};
Identity identity_of(const std::string& name);

// A client-to-server WebSocket frame (masked, FIN set), written by hand so that
// tests choose how its bytes reach the relay.
std::string client_frame(std::string_view text, unsigned char opcode = 0x1);

// A PROXY protocol version 2 header, as a proxy puts it before a connection it
// passes on: the client's address and port and the proxy's own (both IPv4 or both
// IPv6).
std::string proxy_v2_header(const std::string& client, std::uint16_t client_port,
                            const std::string& proxy, std::uint16_t proxy_port);

// A WebSocket client over a plain blocking socket, for what the Beast client will
// not do: read at a set pace, with a small receive buffer (a reader that is slow but
// never stops, as over Tor), or write for a while and then stop, whatever the relay
// takes meanwhile.
class RawClient {
  public:
    RawClient(std::uint16_t port, int receive_buffer = 0);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool send(const ordered_json& message);
    // Writes `bytes` over and over until `until`; false once the socket is gone.
    bool send_until(const std::string& bytes, std::chrono::steady_clock::time_point until);
    // Reads `bytes` every `tick` until `total` bytes of frames have come (true), or
    // the relay closed the socket or `timeout` passed (false).
    bool read_paced(std::size_t total, std::size_t bytes, std::chrono::milliseconds tick,
                    std::chrono::milliseconds timeout);
    std::size_t received() const { return received_; }

  private:
    int fd_ = -1;
    std::size_t received_ = 0;
};

// Polls `done` until it holds (true) or `limit` has passed (false).
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 20s);

// A conversation packet payload as the page sends it.
ordered_json text_payload(const std::string& ct, bool with_kem = false);

}  // namespace keldorix::relay::testing
