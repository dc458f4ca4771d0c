// The native crypto commands as the page calls them: through the dispatcher,
// hex and JSON included.
#include <benchmark/benchmark.h>

#include <string>

#include "bridge/dispatcher.hpp"
#include "command_table.hpp"

namespace {

using keldorix::bridge::Json;

// One dispatcher, built from the command table on first use, is shared by every benchmark below;
// as a function-local static it is initialised only once.
const keldorix::bridge::Dispatcher& dispatcher() {
    static const keldorix::bridge::Dispatcher instance(keldorix::commands::command_table());
    return instance;
}

// Setup helper used outside the timed loops: it returns the command's result or throws with the
// command name and the dispatcher's error text, so a broken setup stops the benchmark instead of
// timing a failure.
Json run(const char* command, const Json& args) {
    auto outcome = dispatcher().dispatch(command, args);
    if (!outcome.ok()) throw std::runtime_error(std::string(command) + ": " + outcome.error());
    return outcome.value();
}

// Each iteration dispatches the same command with the same arguments, hex and JSON handling
// included; DoNotOptimize keeps the outcome from being discarded, and an error marks the benchmark
// as failed instead of throwing.
void call_repeatedly(benchmark::State& state, const char* command, const Json& args) {
    for (auto _ : state) {
        auto outcome = dispatcher().dispatch(command, args);
        benchmark::DoNotOptimize(outcome);
        if (!outcome.ok()) state.SkipWithError(outcome.error().c_str());
    }
}

void kem_generate(benchmark::State& state) {
    call_repeatedly(state, "kem_generate", Json::object());
}

void kem_encapsulate(benchmark::State& state) {
    // The key pair is made once, before the loop, so only encapsulation is timed.
    const Json pair = run("kem_generate", Json::object());
    call_repeatedly(state, "kem_encapsulate", {{"publicKeyHex", pair["public_key"]}});
}

void kem_decapsulate(benchmark::State& state) {
    const Json pair = run("kem_generate", Json::object());
    const Json sent = run("kem_encapsulate", {{"publicKeyHex", pair["public_key"]}});
    call_repeatedly(state, "kem_decapsulate",
                    {{"secretKeyHex", pair["secret_key"]}, {"ciphertextHex", sent["ciphertext"]}});
}

void aes_encrypt_1mib(benchmark::State& state) {
    // 64 hex characters make a 32-byte key; the plaintext is 1 MiB (1 << 20 bytes).
    const Json args = {{"keyHex", std::string(64, '7')},
                       {"plaintext", std::string(1 << 20, 'a')},
                       {"seq", 1u},
                       {"msgType", "file"}};
    call_repeatedly(state, "aes_encrypt", args);
    // Lets the library report throughput: for example, 100 iterations count as 104,857,600 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}

void hkdf_derive_8160(benchmark::State& state) {
    call_repeatedly(
        state, "hkdf_derive",
        {{"ikmHex", std::string(64, 'a')}, {"info", "keldorix-bench"}, {"length", 8160u}});
}

void ecdh_exchange(benchmark::State& state) {
    // generate_identity's result is a JSON string, parsed a second time to take its ecdh public
    // key as the peer key.
    const Json identity = Json::parse(run("generate_identity", Json::object()).get<std::string>());
    call_repeatedly(state, "ecdh_exchange", {{"theirPublicHex", identity["ecdh"]}});
}

}  // namespace

BENCHMARK(kem_generate);
BENCHMARK(kem_encapsulate);
BENCHMARK(kem_decapsulate);
BENCHMARK(aes_encrypt_1mib)->Unit(benchmark::kMillisecond);
BENCHMARK(hkdf_derive_8160);
BENCHMARK(ecdh_exchange);

BENCHMARK_MAIN();
