/*
 * Runs the relay binary as a child process and drives it from tests through several kinds of
 * client. RelayProcess forks the binary with a loopback listen address, learns the chosen port
 * from the first line it prints, and on terminate sends SIGTERM, reaps it and drains its remaining
 * output. WsClient hands its work to a Connection templated on a plain or TLS stream; each has its
 * own io_context thread that owns the stream, while callers block on futures or on a condition
 * variable over a shared inbox. HTTP requests, hand-built frames, PROXY v2 headers and RawClient's
 * blocking socket cover what Beast's client will not do.
 */
#include "relay_harness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace keldorix::relay::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// Every client in this file connects to IPv4 loopback; only the port varies.
tcp::endpoint loopback(std::uint16_t port) {
    return {net::ip::make_address("127.0.0.1"), port};
}

// Starts `command` (the relay binary unless it says otherwise) followed by `args`,
// with stdout (and optionally stderr) on a pipe.
pid_t spawn(std::vector<std::string> command, const std::vector<std::string>& args,
            bool merge_stderr, int& read_fd) {
    // O_CLOEXEC keeps the read end out of the exec'd program; dup2 gives the write end's copy on
    // stdout without that flag, so it survives the exec.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // argv is built before fork so that the child only calls dup2, execvp and _exit; the char
    // pointers point into argv_store, which lives until this function returns.
    std::vector<std::string> argv_store = std::move(command);
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        if (merge_stderr) dup2(fds[1], STDERR_FILENO);
        // execvp searches PATH when argv[0] has no slash in it.
        execvp(argv[0], argv.data());
        // _exit with 127 when exec fails, skipping the atexit handlers and stdio buffers the child
        // inherited from the test process.
        _exit(127);
    }
    // The parent must drop its write end, or read on the pipe would never see end-of-file after
    // the child exits.
    close(fds[1]);
    read_fd = fds[0];
    return pid;
}

// Reads from fd until `done(text)` or the deadline.
std::string read_until(int fd, std::chrono::milliseconds timeout,
                       const std::function<bool(const std::string&)>& done) {
    // Text accumulates across reads and `done` is tested before each one, including on empty text.
    // The loop stops at the deadline, at a poll timeout or error, or at end-of-file or a read
    // error, and returns whatever came, possibly partial.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done(text)) {
        // The poll timeout is recomputed on each pass, so the total wait stays within `timeout`.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char chunk[4096];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

// Checks every 10 ms without blocking; past the deadline it sends SIGKILL and reaps the process
// with a blocking wait. A death by signal gives -1, like a kill.
int wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// ---------------------------------------------------------------- RelayProcess

RelayProcess::RelayProcess(std::vector<std::string> args)
    : RelayProcess({KELDORIX_RELAY_BINARY}, std::move(args)) {}

RelayProcess::RelayProcess(std::vector<std::string> command, std::vector<std::string> args) {
    // Two threads unless a test says otherwise, on any machine: the clients of every
    // test then land on both, so rooms and back-pressure are always crossing threads.
    if (std::find(args.begin(), args.end(), "--threads") == args.end()) {
        // Only an element exactly equal to "--threads" counts as naming a thread count.
        args.insert(args.begin(), {"--threads", "2"});
    }
    args.insert(args.begin(), {"--listen", "127.0.0.1:0"});
    int fd = -1;
    pid_ = spawn(std::move(command), args, false, fd);
    // fd_ is stored before the startup line is read, so terminate can drain and close it if
    // startup fails.
    fd_ = fd;
    const std::string line =
        read_until(fd, 10s, [](const std::string& t) { return t.find('\n') != std::string::npos; });
    // The first read may take in more than one line; all of it starts output_.
    output_ = line;
    const auto colon = line.rfind(':');
    if (line.find("listening on") == std::string::npos || colon == std::string::npos) {
        // A constructor that throws gets no destructor call, so the child is stopped and the pipe
        // closed here.
        terminate(1s);
        throw std::runtime_error("relay did not start: " + line);
    }
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
}

RelayProcess::~RelayProcess() {
    // Terminate closes fd_ itself and sets it to -1, so the close below only runs when terminate
    // did not.
    if (pid_ > 0) terminate(5s);
    if (fd_ >= 0) close(fd_);
}

bool RelayProcess::running() {
    // A return of 0 from WNOHANG means the process is still alive. Any other result, reaped or
    // error, clears pid_, so later terminate calls are no-ops and the exit status is lost.
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
}

int RelayProcess::terminate(std::chrono::milliseconds grace) {
    // Returns -1 when the process was already reaped, for instance by running().
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    const int code = wait_exit(pid_, grace);
    pid_ = -1;
    if (fd_ >= 0) {
        // `done` is always false, so this reads until end-of-file or until 1 s passes, appending
        // everything the relay printed after its startup line.
        output_ += read_until(fd_, 1s, [](const std::string&) { return false; });
        close(fd_);
        fd_ = -1;
    }
    return code;
}

long RelayProcess::peak_memory_kib() const {
    // Must be called before the process is reaped: once pid_ is -1 the path names no process and
    // the result is -1.
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // A line such as "VmHWM:   12345 kB" becomes 12345, because stol skips the spaces and
        // stops at " kB".
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
}

CommandResult run_relay_command(const std::vector<std::string>& args,
                                std::chrono::milliseconds timeout) {
    int fd = -1;
    // stderr shares the pipe, so the output interleaves both streams as the child wrote them.
    const pid_t pid = spawn({KELDORIX_RELAY_BINARY}, args, true, fd);
    CommandResult result;
    // Reads until end-of-file or `timeout`; the exit wait below then allows only 2 s more before a
    // kill gives -1.
    result.output = read_until(fd, timeout, [](const std::string&) { return false; });
    close(fd);
    result.exit_code = wait_exit(pid, 2s);
    return result;
}

// ---------------------------------------------------------------- TestCertificate

TestCertificate::TestCertificate(Key key) {
    // The process id and a per-process counter keep the directories of concurrent certificates,
    // and of test processes running side by side, apart.
    static std::atomic<int> made{0};
    dir_ = (std::filesystem::temp_directory_path() /
            ("keldorix-relay-cert-" + std::to_string(::getpid()) + "-" + std::to_string(++made)))
               .string();
    std::filesystem::create_directories(dir_);
    cert_ = dir_ + "/cert.pem";
    key_ = dir_ + "/key.pem";
    const std::string kind =
        key == Key::ec ? "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1" : "-newkey rsa:2048";
    // The paths are single-quoted for the shell; -nodes leaves the key unencrypted, so the relay
    // loads it without a passphrase.
    const std::string command = "openssl req -x509 " + kind +
                                " -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" + key_ +
                                "' -out '" + cert_ + "' >/dev/null 2>&1";
    // system returns 0 only when the shell exited cleanly with status 0, so made_ reflects only
    // openssl's exit status.
    made_ = std::system(command.c_str()) == 0;
}

TestCertificate::~TestCertificate() {
    // The error_code overload keeps the destructor from throwing when the directory is already
    // gone.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::vector<std::string> TestCertificate::relay_args() const {
    return {"--tls-cert", cert_, "--tls-key", key_};
}

// ---------------------------------------------------------------- WsClient

struct WsClient::Impl {
    // One implementation per stream type. The fields below are written by the io thread's read
    // handler and read by test threads, always under `mutex`; `changed` fires on each new frame
    // and on close.
    virtual ~Impl() = default;
    virtual bool send_text(std::string text, bool last = true) = 0;
    virtual bool send_raw(std::string bytes, std::size_t piece) = 0;
    virtual bool ping() = 0;
    virtual void start_reading() = 0;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> inbox;
    // Set once a read fails, and never cleared.
    bool closed = false;
    // Filled only when the relay ended the connection with a close frame.
    std::optional<int> close_code;
};

namespace {

// Connect and both handshakes run synchronously on the constructing thread before the io thread
// starts. After that, every operation on ws_ is posted to ioc_, so only the io thread touches the
// stream, while callers wait on futures.
template <class Stream>
class Connection final : public WsClient::Impl {
  public:
    Connection(std::uint16_t port, const WsClient::Options& options) : ws_(make_stream()) {
        auto& socket = beast::get_lowest_layer(ws_).socket();
        socket.open(tcp::v4());
        // Binding to port 0 of `source` before connecting makes the relay see that loopback
        // address as the peer.
        socket.bind({net::ip::make_address(options.source), 0});
        socket.connect(loopback(port));
        // Written on the bare TCP socket before TLS and HTTP, so a PROXY header precedes every
        // other byte.
        if (!options.before.empty()) net::write(socket, net::buffer(options.before));
        if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
            ws_.next_layer().handshake(ssl::stream_base::client);
        }
        // Accepts incoming messages of up to 64 MiB (64 << 20). With auto-fragment off, each
        // write_some call becomes exactly one frame, which send_fragment depends on.
        ws_.read_message_max(64u << 20);
        ws_.auto_fragment(false);
        ws_.set_option(websocket::stream_base::decorator(
            [headers = options.headers](websocket::request_type& req) {
                // `set` replaces any header of the same name that Beast already put in the
                // request.
                for (const auto& [name, value] : headers) req.set(name, value);
            }));
        ws_.handshake("127.0.0.1:" + std::to_string(port), options.path);
        // The work guard keeps run() from returning while no operation is pending, as with a
        // client that does not read.
        thread_ = std::thread([this] { ioc_.run(); });
        // With reading false, incoming frames stay in the socket buffers until start_reading.
        if (options.reading) start_reading();
    }

    ~Connection() override {
        // The close runs on the io thread, which aborts any pending read. Resetting the guard then
        // lets run() return once the remaining handlers finish, so the join cannot hang on an idle
        // context.
        net::post(ioc_, [this] { beast::get_lowest_layer(ws_).close(); });
        work_.reset();
        thread_.join();
    }

    bool send_text(std::string text, bool last) override {
        // The shared pointers keep the message and the promise alive until the write handler runs,
        // even if this call has already returned on timeout.
        auto message = std::make_shared<std::string>(std::move(text));
        auto done = std::make_shared<std::promise<bool>>();
        auto result = done->get_future();
        net::post(ioc_, [this, message, done, last] {
            // `last` becomes the FIN bit, so false leaves the message open for further fragments.
            ws_.async_write_some(
                last, net::buffer(*message),
                [message, done](beast::error_code ec, std::size_t) { done->set_value(!ec); });
        });
        if (result.wait_for(120s) != std::future_status::ready) return false;
        return result.get();
    }

    bool send_raw(std::string bytes, std::size_t piece) override {
        auto raw = std::make_shared<RawWrite>();
        raw->bytes = std::move(bytes);
        // A piece of 0 means one write of all the bytes.
        raw->piece = piece == 0 ? raw->bytes.size() : piece;
        auto result = raw->done.get_future();
        net::post(ioc_, [this, raw] {
            beast::error_code ignored;
            beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
            // next_layer is the TLS stream when TLS is on, so these bytes are encrypted but bypass
            // WebSocket framing.
            write_raw(raw);
        });
        if (result.wait_for(120s) != std::future_status::ready) return false;
        return result.get();
    }

    bool ping() override {
        auto done = std::make_shared<std::promise<bool>>();
        auto result = done->get_future();
        net::post(ioc_, [this, done] {
            ws_.async_ping({}, [done](beast::error_code ec) { done->set_value(!ec); });
        });
        if (result.wait_for(30s) != std::future_status::ready) return false;
        return result.get();
    }

    void start_reading() override {
        net::post(ioc_, [this] { do_read(); });
    }

  private:
    // The state of one raw write, shared between its chained handlers: offset advances by each
    // completed write, and done is set exactly once.
    struct RawWrite {
        std::string bytes;
        std::size_t piece = 0;
        std::size_t offset = 0;
        std::promise<bool> done;
    };

    // One piece at a time, each its own write.
    void write_raw(std::shared_ptr<RawWrite> raw) {
        // Example: 10 bytes with a piece of 4 are written as 4, 4 and 2, then done is set to true;
        // empty bytes complete at once with true.
        if (raw->offset == raw->bytes.size()) return raw->done.set_value(true);
        const auto size = std::min(raw->piece, raw->bytes.size() - raw->offset);
        // async_write completes only when the whole piece is written or on an error, so n equals
        // size on success.
        net::async_write(ws_.next_layer(), net::buffer(raw->bytes.data() + raw->offset, size),
                         [this, raw](beast::error_code ec, std::size_t n) {
                             if (ec) return raw->done.set_value(false);
                             raw->offset += n;
                             write_raw(raw);
                         });
    }

    // Called while ws_ is being initialized; ioc_ and tls_ are declared before ws_, so both
    // already exist.
    websocket::stream<Stream> make_stream() {
        tls_.set_verify_mode(ssl::verify_none);  // the test certificate is self-signed
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            return websocket::stream<Stream>(ioc_);
        } else {
            return websocket::stream<Stream>(ioc_, tls_);
        }
    }

    void do_read() {
        // Each completion stores one whole message and starts the next read; on any error the
        // client is marked closed and reading stops for good.
        ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
            std::lock_guard lock(mutex);
            if (ec) {
                closed = true;
                // reason() holds the relay's close code only for the clean-close error.
                if (ec == websocket::error::closed) close_code = ws_.reason().code;
                changed.notify_all();
                return;
            }
            inbox.push_back(beast::buffers_to_string(buffer_.data()));
            // Emptying the buffer makes the next message start from nothing.
            buffer_.consume(buffer_.size());
            changed.notify_all();
            do_read();
        });
    }

    // Declaration order matters: ioc_ and tls_ must precede ws_, and work_ must follow ioc_,
    // because each initializer uses the ones before it.
    net::io_context ioc_;
    ssl::context tls_{ssl::context::tls_client};
    websocket::stream<Stream> ws_;
    beast::flat_buffer buffer_;
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work_{
        ioc_.get_executor()};
    std::thread thread_;
};

}  // namespace

WsClient::WsClient(std::uint16_t port) : WsClient(port, Options{}) {}

WsClient::WsClient(std::uint16_t port, Options options) {
    // Connection's constructor throws on a failed connect or handshake, and the exception reaches
    // the test.
    if (options.tls) {
        impl_ = std::make_unique<Connection<beast::ssl_stream<beast::tcp_stream>>>(port, options);
    } else {
        impl_ = std::make_unique<Connection<beast::tcp_stream>>(port, options);
    }
}

WsClient::~WsClient() = default;

bool WsClient::send_text(std::string text) {
    return impl_->send_text(std::move(text));
}

bool WsClient::send_fragment(std::string text, bool last) {
    // The same path as send_text; a false `last` keeps the message open for more fragments.
    return impl_->send_text(std::move(text), last);
}

bool WsClient::send_raw(std::string bytes, std::size_t piece) {
    return impl_->send_raw(std::move(bytes), piece);
}

bool WsClient::ping() {
    return impl_->ping();
}

bool WsClient::join(const std::string& room, const std::string& nick) {
    // The join request keys: "type", "chatHash" and "nick".
    return send(ordered_json{{"type", "join"}, {"chatHash", room}, {"nick", nick}});
}

bool WsClient::packet(const std::string& room, const ordered_json& seq,
                      const ordered_json& payload) {
    return send(
        ordered_json{{"type", "packet"}, {"chatHash", room}, {"seq", seq}, {"payload", payload}});
}

std::optional<std::string> WsClient::next_text(std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mutex);
    // After a close, frames already in the inbox are still handed out in order; only then does
    // this return nullopt. A timeout gives nullopt as well.
    impl_->changed.wait_for(lock, timeout, [&] { return !impl_->inbox.empty() || impl_->closed; });
    if (impl_->inbox.empty()) return std::nullopt;
    std::string text = std::move(impl_->inbox.front());
    impl_->inbox.pop_front();
    return text;
}

std::optional<ordered_json> WsClient::next(std::chrono::milliseconds timeout) {
    auto text = next_text(timeout);
    if (!text) return std::nullopt;
    // parse throws when the relay sent text that is not JSON.
    return ordered_json::parse(*text);
}

std::optional<ordered_json> WsClient::next_of_type(const std::string& type,
                                                   std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto message = next(left);
        if (!message) return std::nullopt;
        // Frames of other types, and frames without a "type", are dropped for good.
        if (message->value("type", "") == type) return message;
    }
}

// Waits out the whole window unless the connection closes and the inbox runs dry first.
std::vector<ordered_json> WsClient::collect(std::chrono::milliseconds window) {
    std::vector<ordered_json> out;
    const auto deadline = std::chrono::steady_clock::now() + window;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        auto message = next(left);
        if (!message) break;
        out.push_back(std::move(*message));
    }
    return out;
}

std::vector<ordered_json> WsClient::sync(std::chrono::milliseconds timeout) {
    static std::atomic<int> next_room{0};
    // The room name is fixed per client on its first sync; the static counter keeps it unique
    // within the process.
    if (sync_room_.empty()) sync_room_ = "sync-" + std::to_string(++next_room);
    std::vector<ordered_json> before;
    if (!join(sync_room_, "sync")) {
        // ADD_FAILURE marks the test failed but returns normally, so the caller goes on with what
        // it got.
        ADD_FAILURE() << "sync: socket gone";
        return before;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto message = left.count() > 0 ? next(left) : std::nullopt;
        if (!message) {
            ADD_FAILURE() << "sync: no answer from the relay";
            return before;
        }
        // Both fields must match; a "joined" for another room is kept among the returned frames.
        if ((*message)["type"] == "joined" && (*message)["chatHash"] == sync_room_) return before;
        before.push_back(std::move(*message));
    }
}

void WsClient::start_reading() {
    impl_->start_reading();
}

bool WsClient::wait_closed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(impl_->mutex);
    // True as soon as the closed flag is set, even while frames still wait in the inbox.
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->closed; });
}

std::optional<int> WsClient::close_code() {
    std::lock_guard lock(impl_->mutex);
    return impl_->close_code;
}

// ---------------------------------------------------------------- HTTP

std::string HttpReply::header(const std::string& name) const {
    // Returns the first match, compared without regard to case.
    for (const auto& [k, v] : headers) {
        if (beast::iequals(k, name)) return v;
    }
    return {};
}

namespace {

template <class Stream>
HttpReply exchange(Stream& stream, const std::string& method, const std::string& target,
                   const std::vector<std::pair<std::string, std::string>>& headers,
                   std::uint16_t port) {
    // Version 11 means HTTP/1.1.
    http::request<http::empty_body> req{http::string_to_verb(method), target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(http::field::origin, "keldorix://localhost");
    // Caller headers are set after Host and Origin, so they can replace either one.
    for (const auto& [k, v] : headers) req.set(k, v);
    // Asks the relay to close the connection after this one reply.
    req.keep_alive(false);
    http::write(stream, req);

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A reply to HEAD can carry a Content-Length with no body; skipping it keeps read from waiting
    // for body bytes that never come.
    parser.skip(method == "HEAD");
    http::read(stream, buffer, parser);
    auto& res = parser.get();
    HttpReply reply;
    reply.status = static_cast<int>(res.result_int());
    for (const auto& field : res) {
        reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    reply.body = res.body();
    return reply;
}

}  // namespace

// One blocking request per connection. The io_context is never run because only synchronous
// operations are used; ctx stays alive until exchange returns.
HttpReply http_request(std::uint16_t port, const std::string& method, const std::string& target,
                       std::vector<std::pair<std::string, std::string>> headers, bool tls) {
    net::io_context ioc;
    if (tls) {
        ssl::context ctx{ssl::context::tls_client};
        ctx.set_verify_mode(ssl::verify_none);
        beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
        beast::get_lowest_layer(stream).connect(loopback(port));
        stream.handshake(ssl::stream_base::client);
        return exchange(stream, method, target, headers, port);
    }
    beast::tcp_stream stream(ioc);
    stream.connect(loopback(port));
    return exchange(stream, method, target, headers, port);
}

std::string client_frame(std::string_view text, unsigned char opcode) {
    // The first byte is FIN plus the opcode, 0x1 for text by default.
    std::string frame(1, static_cast<char>(0x80 | opcode));
    const std::size_t size = text.size();
    if (size < 126) {
        // The mask bit is set in every length byte, since client frames must be masked. Example:
        // 300 bytes give 0xFE, then 0x01 and 0x2C, the 16-bit big-endian length.
        frame += static_cast<char>(0x80 | size);
    } else if (size <= 0xffff) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(size >> 8);
        frame += static_cast<char>(size & 0xff);
    } else {
        frame += static_cast<char>(0x80 | 127);
        // Sizes above 65535 take the 127 marker followed by a 64-bit big-endian length.
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame += static_cast<char>((size >> shift) & 0xff);
        }
    }
    const char mask[4] = {0x1b, 0x2c, 0x3d, 0x4e};
    frame.append(mask, 4);
    // Payload byte i is XORed with mask byte i % 4.
    for (std::size_t i = 0; i < size; ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
    return frame;
}

std::string proxy_v2_header(const std::string& client, std::uint16_t client_port,
                            const std::string& proxy, std::uint16_t proxy_port) {
    const auto from = net::ip::make_address(client), to = net::ip::make_address(proxy);
    // The 12-byte signature defined by PROXY protocol v2. The length argument is needed because
    // the literal contains a NUL.
    std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
    header += static_cast<char>(0x21);  // version 2, PROXY
    std::string addresses;
    const auto add_bytes = [&addresses](const auto& bytes) {
        addresses.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    if (from.is_v4()) {
        header += static_cast<char>(0x11);  // TCP over IPv4
        add_bytes(from.to_v4().to_bytes());
        // to_v4 and to_v6 throw when the client and proxy addresses differ in family.
        add_bytes(to.to_v4().to_bytes());
    } else {
        header += static_cast<char>(0x21);  // TCP over IPv6
        add_bytes(from.to_v6().to_bytes());
        add_bytes(to.to_v6().to_bytes());
    }
    // The ports follow both addresses, each big-endian: source first, then destination.
    for (std::uint16_t port : {client_port, proxy_port}) {
        addresses += static_cast<char>(port >> 8);
        addresses += static_cast<char>(port & 0xff);
    }
    // A big-endian 16-bit length of the address block: 12 for IPv4, 36 for IPv6.
    header += static_cast<char>(addresses.size() >> 8);
    header += static_cast<char>(addresses.size() & 0xff);
    return header + addresses;
}

// ---------------------------------------------------------------- RawClient

RawClient::RawClient(std::uint16_t port, int receive_buffer) {
    // The socket is blocking; only send_until and read_paced avoid blocking, with MSG_DONTWAIT.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connecting, so the window the relay sees stays small.
    if (receive_buffer > 0) {
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("raw client: connect failed");
    }
    const std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\n\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        throw std::runtime_error("raw client: handshake not sent");
    }
    // The answer, byte by byte up to its blank line, so no frame byte is taken with it.
    std::string answer;
    char c = 0;
    while (!answer.ends_with("\r\n\r\n") && ::recv(fd_, &c, 1, 0) == 1) answer += c;
    if (!answer.starts_with("HTTP/1.1 101")) {
        throw std::runtime_error("raw client: no upgrade: " + answer);
    }
}

RawClient::~RawClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawClient::send(const ordered_json& message) {
    // One masked text frame per message, sent in a single call; a short send counts as failure.
    const std::string frame = client_frame(message.dump());
    return ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(frame.size());
}

bool RawClient::send_until(const std::string& bytes, std::chrono::steady_clock::time_point until) {
    std::size_t at = 0;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd_, POLLOUT, 0};
        // Polls in 50 ms slices so the deadline is checked even while the relay takes nothing.
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n =
            ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        // `at` wraps modulo the length, so the bytes repeat without gaps. Example: for 10 bytes, a
        // send of 7 leaves at = 7, and the next sends the last 3 and wraps to 0.
        at = (at + static_cast<std::size_t>(n)) % bytes.size();
    }
    return true;
}

bool RawClient::read_paced(std::size_t total, std::size_t bytes, std::chrono::milliseconds tick,
                           std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string chunk(bytes, '\0');
    // received_ persists across calls and counts every byte after the handshake, frame headers
    // included; the received bytes themselves are discarded.
    while (received_ < total) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Example: bytes 100 and tick 10 ms cap reading at about 10 000 bytes a second. The
        // deadline is checked only before each tick, so a call can overrun by one tick.
        std::this_thread::sleep_for(tick);
        // Up to the pace's worth, without blocking on an empty socket.
        std::size_t got = 0;
        while (got < bytes) {
            const ssize_t n = ::recv(fd_, chunk.data(), bytes - got, MSG_DONTWAIT);
            if (n == 0) return false;  // closed by the relay
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        received_ += got;
    }
    return true;
}

Identity identity_of(const std::string& name) {
    // Lowercase hex, two digits per byte, high nibble first.
    const auto hex = [](const unsigned char* data, std::size_t size) {
        static constexpr char digits[] = "0123456789abcdef";
        std::string out;
        for (std::size_t i = 0; i < size; ++i) {
            out += digits[data[i] >> 4];
            out += digits[data[i] & 15];
        }
        return out;
    };
    unsigned char seed[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), seed);
    // The key is a 0x04 byte followed by the 32-byte seed twice, 65 bytes in all; the same name
    // always gives the same key.
    unsigned char key[65] = {0x04};
    std::copy(seed, seed + 32, key + 1);
    std::copy(seed, seed + 32, key + 33);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(key, sizeof key, digest);
    // The hint is the first 8 digest bytes, 16 hex characters.
    return {hex(key, sizeof key), hex(digest, 8)};
}

ordered_json text_payload(const std::string& ct, bool with_kem) {
    // The "iv" is fixed and "ct" is the caller's text; with_kem adds two fixed-length filler
    // strings.
    ordered_json p{{"iv", "00112233445566778899aabb"}, {"ct", ct}, {"type", "text"}};
    if (with_kem) {
        p["kemCt"] = std::string(2176, 'c');
        p["kemPub"] = std::string(2368, 'd');
    }
    return p;
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // `done` is tested once more after the last sleep, so false means it still failed after the
    // limit passed.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

}  // namespace keldorix::relay::testing
