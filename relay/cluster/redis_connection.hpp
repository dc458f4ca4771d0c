// One connection to Redis on hiredis's asynchronous client, driven by Asio: the
// socket hiredis opens is watched through a posix::stream_descriptor, and hiredis's
// read/write hooks become waits on it. Everything here runs on one strand.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct redisAsyncContext;
struct redisReply;

namespace keldorix::relay {

class RedisConnection : public std::enable_shared_from_this<RedisConnection> {
  public:
    // Subscriber connections only: every message the server pushes.
    using OnPush = std::function<void(const redisReply&)>;
    struct Handlers {
        std::function<void()> connected;
        // The connection failed or broke (not called after close()).
        std::function<void()> lost;
        OnPush pushed;
    };
    // Called with the reply, or with nullptr when the connection went first.
    using OnReply = std::function<void(const redisReply*)>;

    // A subscriber connection reads the server's pushes itself: this hiredis predates
    // sharded pub/sub and would not route "smessage" to a callback.
    RedisConnection(boost::asio::any_io_executor strand, bool subscriber, Handlers handlers);
    ~RedisConnection();
    RedisConnection(const RedisConnection&) = delete;
    RedisConnection& operator=(const RedisConnection&) = delete;

    // Starts connecting; false when hiredis could not even begin.
    bool open(const std::string& host, std::uint16_t port);
    // Queues a command. Commands given before the connection is up wait for it.
    void command(const std::vector<std::string>& args, OnReply done = {});
    void close();
    bool is_open() const { return context_ != nullptr; }

  private:
    struct Watcher;
    static void on_connect(const redisAsyncContext* ac, int status);
    static void on_disconnect(const redisAsyncContext* ac, int status);
    static void on_reply(redisAsyncContext* ac, void* reply, void* privdata);
    void read_pushes();
    void lose();

    boost::asio::any_io_executor strand_;
    bool subscriber_;
    Handlers handlers_;
    redisAsyncContext* context_ = nullptr;
    std::shared_ptr<Watcher> watcher_;
    bool closing_ = false;
};

}  // namespace keldorix::relay
