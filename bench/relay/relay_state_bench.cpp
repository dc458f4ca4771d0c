// CPU cost of the relay's per-packet work without sockets: parsing a client
// message, building the frames, fanning out to members, keeping and ledgering.
#include <benchmark/benchmark.h>

#include <vector>

#include "protocol/protocol.hpp"
#include "state/memory_store.hpp"
#include "state/relay_state.hpp"

namespace {

using namespace keldorix::relay;

// Counts frames and accepts every delivery. when_drained runs its callback immediately.
struct Sink final : Member {
    std::size_t frames = 0;
    bool deliver(Outgoing) override {
        ++frames;
        return true;
    }
    void when_drained(std::function<void()> resume) override { resume(); }
};

std::string packet_text(std::size_t ct_bytes) {
    Json payload{
        {"iv", "00112233445566778899aabb"}, {"ct", std::string(ct_bytes, 'a')}, {"type", "text"}};
    return dump(Json{
        {"type", "packet"}, {"chatHash", "0123456789abcdef"}, {"seq", 42}, {"payload", payload}});
}

void BM_Parse(benchmark::State& state) {
    const std::string text = packet_text(static_cast<std::size_t>(state.range(0)));
    // DoNotOptimize keeps the parse result alive, so the call is not discarded as unused.
    for (auto _ : state) benchmark::DoNotOptimize(parse_client_message(text, {}));
    // Throughput is iterations times the message length in bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse)->Arg(256)->Arg(4096)->Arg(1 << 20);

void BM_PublishToRoomOfTwo(benchmark::State& state) {
    MemoryStore store{Retention{}};
    Alone alone;
    RelayState relay(Limits{}, store, alone);
    Sink sender, receiver;
    auto anyone = std::make_shared<UnlimitedClient>();
    relay.connect(sender, anyone);
    relay.connect(receiver, anyone);
    // Both sinks join with the same chat hash, which forms the room of two.
    relay.join(sender, {"0123456789abcdef", "a"});
    relay.join(receiver, {"0123456789abcdef", "b"});
    const std::string text = packet_text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Parsing is repeated each iteration, so the timing covers parse plus publish. std::get
        // throws if the text does not parse to a PacketRequest.
        auto message = parse_client_message(text, {});
        relay.publish(sender, std::get<PacketRequest>(message), text.size());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
// 28 << 20 is 29,360,128 bytes of ciphertext text.
BENCHMARK(BM_PublishToRoomOfTwo)->Arg(256)->Arg(4096)->Arg(28 << 20);

}  // namespace

BENCHMARK_MAIN();
