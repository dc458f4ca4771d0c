// One thread's io_context and its event loop. Writes asked for while the thread
// handles a round of ready events run after that round, so a socket that got
// several frames meanwhile (from one read of many messages, or from several
// senders) sends them in one write instead of one each.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "io/net.hpp"

namespace keldorix::relay {

class Worker {
  public:
    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    net::io_context& context() { return ioc_; }

    // Any thread: runs `task` on this worker's thread once its current round ends.
    void after_round(std::function<void()> task) {
        Worker* const here = current();
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            // The owner thread flushes at the end of the round it is in; another
            // thread has to wake it, once per batch.
            wake = tasks_.empty() && here != this;
            tasks_.push_back(std::move(task));
        }
        if (!wake) return;
        // Another worker wakes this one only once its own round ends, so that all
        // it delivers in that round (a whole read-ahead of messages) goes out in
        // one write per socket instead of the first frame alone.
        if (here) return here->wake_later_.push_back(this);
        wake_now();
    }

    // Drops every pending handler (at the end, after run has returned). Sessions on
    // one thread can hold sessions on another (a publisher waiting for its
    // receivers): every worker drops its handlers before any io_context is destroyed,
    // so that each session goes while its own io_context still exists.
    void shutdown() { ioc_.shutdown(); }

    // Until the io_context is stopped.
    void run() {
        current() = this;
        while (ioc_.run_one() > 0) {
            // Everything else ready now, within a bound so that writes are not put
            // off for long under a steady stream of events. Ready clients take turns
            // one message each, so the bound must let a sender get through its
            // read-ahead before the flush, or each receiver gets one frame per write.
            for (std::size_t i = 0; i < round_limit && ioc_.poll_one() > 0; ++i) {
            }
            run_tasks();
        }
        current() = nullptr;
    }

  private:
    static constexpr std::size_t round_limit = 8192;

    static Worker*& current() {
        thread_local Worker* worker = nullptr;
        return worker;
    }

    void wake_now() {
        net::post(ioc_, [this] { run_tasks(); });
    }

    void run_tasks() {
        {
            std::lock_guard lock(mutex_);
            running_.swap(tasks_);
        }
        for (auto& task : running_) task();
        running_.clear();
        for (Worker* other : std::exchange(wake_later_, {})) other->wake_now();
    }

    struct Context : net::io_context {
        Context() : net::io_context(1) {}
        using net::io_context::shutdown;
    };

    Context ioc_;
    std::mutex mutex_;
    std::vector<std::function<void()>> tasks_;
    std::vector<std::function<void()>> running_;  // this thread only
    std::vector<Worker*> wake_later_;             // this thread only: at the end of the round
};

}  // namespace keldorix::relay
