/*
 * Adapts hiredis's asynchronous client to Asio. open() creates the context and installs the
 * Watcher's hooks: hiredis's add and del calls set want flags and start at most one socket wait
 * per direction, and readiness calls back into hiredis, or into read_pushes on a subscriber
 * connection. Commands on an ordinary connection carry a heap-allocated callback freed in
 * on_reply; a subscriber's commands are appended raw and their answers come back through the
 * pushed handler. A failed connect or a disconnect reaches the owner through lose(), posted to the
 * strand; close() frees the context and detaches the watcher.
 */
#include "cluster/redis_connection.hpp"

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

namespace keldorix::relay {

namespace net = boost::asio;

// hiredis's event hooks over the socket it opened. A hook only records what hiredis
// wants; one wait per direction is in flight at a time. `context` is cleared by the
// cleanup hook, after which late completions do nothing.
struct RedisConnection::Watcher : std::enable_shared_from_this<Watcher> {
    // Wraps the descriptor hiredis already opened; it is watched, not owned.
    Watcher(net::any_io_executor strand, redisAsyncContext* ac, RedisConnection* owner)
        : socket(strand, ac->c.fd), context(ac), owner(owner) {}

    net::posix::stream_descriptor socket;
    redisAsyncContext* context;
    RedisConnection* owner;
    bool want_read = false, want_write = false;
    bool read_waiting = false, write_waiting = false;

    // The completion re-arms as long as hiredis still wants to read. The captured shared_ptr keeps
    // the watcher alive after the connection drops its own pointer.
    void arm_read() {
        if (!context || !want_read || read_waiting) return;
        read_waiting = true;
        socket.async_wait(net::posix::descriptor_base::wait_read,
                          [self = shared_from_this()](const boost::system::error_code& ec) {
                              self->read_waiting = false;
                              if (ec || !self->context || !self->want_read) return;
                              // A subscriber parses pushes itself; an ordinary connection lets
                              // hiredis parse and dispatch replies to their callbacks.
                              if (self->owner->subscriber_) {
                                  self->owner->read_pushes();
                              } else {
                                  redisAsyncHandleRead(self->context);
                              }
                              self->arm_read();
                          });
    }

    void arm_write() {
        // hiredis calls delWrite once its output buffer is flushed, so want_write turns false and
        // the wait is not renewed.
        if (!context || !want_write || write_waiting) return;
        write_waiting = true;
        socket.async_wait(net::posix::descriptor_base::wait_write,
                          [self = shared_from_this()](const boost::system::error_code& ec) {
                              self->write_waiting = false;
                              if (ec || !self->context || !self->want_write) return;
                              redisAsyncHandleWrite(self->context);
                              self->arm_write();
                          });
    }

    // hiredis closes the descriptor itself; the stream_descriptor only lets go of it.
    void detach() {
        context = nullptr;
        if (socket.is_open()) socket.release();
    }

    static Watcher& of(void* data) { return *static_cast<Watcher*>(data); }
    // The hooks receive ev.data, a raw Watcher pointer; watcher_ keeps it alive while the context
    // exists.
    static void add_read(void* data) {
        of(data).want_read = true;
        of(data).arm_read();
    }
    static void del_read(void* data) { of(data).want_read = false; }
    static void add_write(void* data) {
        of(data).want_write = true;
        of(data).arm_write();
    }
    static void del_write(void* data) { of(data).want_write = false; }
    static void cleanup(void* data) { of(data).detach(); }
};

RedisConnection::RedisConnection(net::any_io_executor strand, bool subscriber, Handlers handlers)
    : strand_(std::move(strand)), subscriber_(subscriber), handlers_(std::move(handlers)) {}

RedisConnection::~RedisConnection() {
    close();
}

// A false result means hiredis failed at once; otherwise the outcome arrives later through
// on_connect.
bool RedisConnection::open(const std::string& host, std::uint16_t port) {
    redisAsyncContext* ac = redisAsyncConnect(host.c_str(), port);
    if (!ac) return false;
    if (ac->err) {
        redisAsyncFree(ac);
        return false;
    }
    context_ = ac;
    // Lets the static callbacks find this connection.
    ac->data = this;
    watcher_ = std::make_shared<Watcher>(strand_, ac, this);
    ac->ev.data = watcher_.get();
    ac->ev.addRead = &Watcher::add_read;
    ac->ev.delRead = &Watcher::del_read;
    ac->ev.addWrite = &Watcher::add_write;
    ac->ev.delWrite = &Watcher::del_write;
    ac->ev.cleanup = &Watcher::cleanup;
    redisAsyncSetConnectCallback(ac, &RedisConnection::on_connect);
    redisAsyncSetDisconnectCallback(ac, &RedisConnection::on_disconnect);
    // The socket turns writable when the connection is made (or has failed).
    Watcher::add_write(watcher_.get());
    return true;
}

// With no context, or once closing, `done` hears nullptr at once, never silence.
void RedisConnection::command(const std::vector<std::string>& args, OnReply done) {
    if (!context_ || closing_) {
        if (done) done(nullptr);
        return;
    }
    // Pointers with explicit lengths, so arguments may hold any bytes.
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    argv.reserve(args.size());
    lengths.reserve(args.size());
    for (const auto& a : args) {
        argv.push_back(a.data());
        lengths.push_back(a.size());
    }
    const int argc = static_cast<int>(args.size());
    // Appended without a callback: `done` is not called here, and the answer arrives through
    // read_pushes and the pushed handler.
    if (subscriber_) {
        redisAppendCommandArgv(&context_->c, argc, argv.data(), lengths.data());
        Watcher::add_write(watcher_.get());
        return;
    }
    // The callback is boxed on the heap and handed to hiredis as privdata until on_reply; if
    // queuing fails it is reclaimed here and called with nullptr.
    auto* privdata = done ? new OnReply(std::move(done)) : nullptr;
    if (redisAsyncCommandArgv(context_, privdata ? &RedisConnection::on_reply : nullptr, privdata,
                              argc, argv.data(), lengths.data()) != REDIS_OK &&
        privdata) {
        std::unique_ptr<OnReply> owned(privdata);
        (*owned)(nullptr);
    }
}

void RedisConnection::close() {
    // Set before freeing so the disconnect callback that redisAsyncFree triggers does not report a
    // loss; context_ is cleared first, so commands issued from reply callbacks during the free
    // answer nullptr.
    closing_ = true;
    if (auto* ac = std::exchange(context_, nullptr)) redisAsyncFree(ac);
    if (watcher_) watcher_->detach();
    watcher_.reset();
}

void RedisConnection::on_connect(const redisAsyncContext* ac, int status) {
    auto* self = static_cast<RedisConnection*>(ac->data);
    if (status != REDIS_OK) {
        // Cleared so close() does not free it a second time.
        self->context_ = nullptr;  // hiredis frees it after this call
        self->lose();
        return;
    }
    if (self->handlers_.connected) self->handlers_.connected();
}

void RedisConnection::on_disconnect(const redisAsyncContext* ac, int) {
    auto* self = static_cast<RedisConnection*>(ac->data);
    self->context_ = nullptr;
    if (!self->closing_) self->lose();
}

void RedisConnection::on_reply(redisAsyncContext*, void* reply, void* privdata) {
    // Owned again here, so the callback is freed after it runs, with or without a reply.
    std::unique_ptr<OnReply> done(static_cast<OnReply*>(privdata));
    (*done)(static_cast<const redisReply*>(reply));
}

// Reads what the socket holds into hiredis's reader, then hands on every complete reply; a read or
// protocol error disconnects.
void RedisConnection::read_pushes() {
    if (redisBufferRead(&context_->c) != REDIS_OK) {
        redisAsyncDisconnect(context_);
        return;
    }
    for (;;) {
        void* reply = nullptr;
        if (redisGetReplyFromReader(&context_->c, &reply) != REDIS_OK) {
            redisAsyncDisconnect(context_);
            return;
        }
        if (!reply) return;
        std::unique_ptr<redisReply, void (*)(void*)> owned(static_cast<redisReply*>(reply),
                                                           &freeReplyObject);
        if (handlers_.pushed) handlers_.pushed(*owned);
        // A handler may have closed the connection; reading on would touch a freed context.
        if (!context_) return;
    }
}

// Reported from a fresh handler: the owner may drop this connection in it, which must
// not happen inside one of hiredis's callbacks.
void RedisConnection::lose() {
    // Reports a loss at most once; the captured shared_ptr keeps the connection alive until the
    // handler has run.
    if (closing_) return;
    closing_ = true;
    net::post(strand_, [self = shared_from_this()] {
        if (self->handlers_.lost) self->handlers_.lost();
    });
}

}  // namespace keldorix::relay
