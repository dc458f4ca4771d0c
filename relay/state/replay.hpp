// What one join sends before anything that comes after it: the room's kept packets
// (or the presence room's snapshot of who is online). It stands in the joiner's
// queue as one entry, so the frames sent to the room after the join wait behind
// it, and it counts against the joiner alone: no publisher waits for it, and the
// joiner's own socket is not read again until it has been written.
//
// A store shared with other processes learns the kept packets only later (fill),
// and hands over their frames a few at a time, as the joiner takes them (Fetch),
// so that a joiner that reads slowly, or not at all, holds little of them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "io/frame_text.hpp"

namespace keldorix::relay {

class Replay : public std::enable_shared_from_this<Replay> {
  public:
    struct Entry {
        std::string id;  // the packet's, when the store has ids (see Cluster::packet_id)
        std::size_t bytes = 0;
        Frame frame;           // null until fetched
        bool fetched = false;  // fetched, and null: not kept any more
    };
    // Reads the frames of `ids`, in order, and calls `done` with them (any thread, no
    // lock held); a null frame for a packet no longer kept.
    using Fetch = std::function<void(std::vector<std::string> ids,
                                     std::function<void(std::vector<Frame>)> done)>;

    // Known now.
    static std::shared_ptr<Replay> of(std::vector<Frame> frames) {
        auto replay = std::make_shared<Replay>();
        std::vector<Entry> entries;
        entries.reserve(frames.size());
        for (Frame& frame : frames) {
            const std::size_t bytes = frame->size();
            entries.push_back({{}, bytes, std::move(frame), true});
        }
        replay->fill(std::move(entries));
        return replay;
    }

    // Any thread, once: the entries, oldest first (none when the store could not be
    // read), and how to read the frames that are not among them yet.
    void fill(std::vector<Entry> entries, Fetch fetch = {}) {
        std::function<void()> ready;
        {
            std::lock_guard lock(mutex_);
            entries_ = std::move(entries);
            fetch_ = std::move(fetch);
            filled_ = true;
            ready = std::move(ready_);
        }
        if (ready) ready();
    }

    // ---- The joiner's session, on its own thread.

    // False until filled; then `ready` (kept for until then) runs once, on whatever
    // thread fills it.
    bool filled_or_wait(std::function<void()> ready) {
        std::lock_guard lock(mutex_);
        if (!filled_) ready_ = std::move(ready);
        return filled_;
    }
    // Once filled, the first time only: true, and the joiner leaves out the packets it
    // has been sent live meanwhile (drop).
    bool first_look() { return !std::exchange(looked_, true); }
    // Leaves out the packets with these ids: the joiner was sent them live already.
    void drop(const std::unordered_set<std::string_view>& ids) {
        if (ids.empty()) return;
        std::lock_guard lock(mutex_);
        std::erase_if(entries_,
                      [&](const Entry& e) { return !e.id.empty() && ids.contains(e.id); });
    }
    // Filled with nothing: no need to queue it.
    bool known_empty() {
        std::lock_guard lock(mutex_);
        return filled_ && entries_.empty();
    }
    // The next frames at hand, about `bytes` of them (at least one when there is
    // one). None: either finished(), or the next must be fetched first.
    std::vector<Frame> take(std::size_t bytes) {
        std::vector<Frame> out;
        std::lock_guard lock(mutex_);
        std::size_t taken = 0;
        while (next_ < entries_.size() && (out.empty() || taken < bytes)) {
            Entry& entry = entries_[next_];
            if (!entry.frame && to_fetch(entry)) break;
            if (entry.frame) {
                taken += entry.bytes;
                out.push_back(std::move(entry.frame));
            }
            ++next_;  // taken, or not kept any more
        }
        return out;
    }
    bool finished() {
        std::lock_guard lock(mutex_);
        return next_ >= entries_.size();
    }
    // Reads the next frames (about `bytes` of them) and runs `done` (any thread)
    // once they are at hand for take().
    void fetch(std::size_t bytes, std::function<void()> done) {
        std::vector<std::string> ids;
        std::vector<std::size_t> at;
        Fetch fetch;
        {
            std::lock_guard lock(mutex_);
            std::size_t total = 0;
            for (std::size_t i = next_; i < entries_.size() && (ids.empty() || total < bytes);
                 ++i) {
                if (entries_[i].frame) break;
                if (!to_fetch(entries_[i])) continue;
                ids.push_back(entries_[i].id);
                at.push_back(i);
                total += entries_[i].bytes;
            }
            fetch = fetch_;
        }
        if (ids.empty() || !fetch) return done();
        fetch(std::move(ids), [self = shared_from_this(), at = std::move(at),
                               done = std::move(done)](std::vector<Frame> frames) {
            {
                std::lock_guard lock(self->mutex_);
                for (std::size_t i = 0; i < at.size(); ++i) {
                    Entry& entry = self->entries_[at[i]];
                    entry.frame = i < frames.size() ? std::move(frames[i]) : nullptr;
                    entry.fetched = true;  // a null frame: not kept any more, skipped
                }
            }
            done();
        });
    }

  private:
    // Under mutex_.
    bool to_fetch(const Entry& entry) const { return fetch_ && !entry.fetched && !entry.frame; }

    std::mutex mutex_;
    bool filled_ = false;
    std::vector<Entry> entries_;
    std::size_t next_ = 0;  // the first entry not yet taken
    Fetch fetch_;
    std::function<void()> ready_;
    bool looked_ = false;  // the joiner's session's
};

}  // namespace keldorix::relay
