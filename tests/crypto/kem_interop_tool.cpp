// The native side of the interoperability test with the page's ML-KEM-768
// (kem_noble_interop.mjs): the KEM on fixed inputs, hex in and hex out, and
// bridge calls through the real dispatcher.
//   kem_interop_tool keygen <d> <z> [d_only|d_and_k]   -> public key, secret key
//   kem_interop_tool encaps <public key> <m>           -> ciphertext, shared secret
//   kem_interop_tool decaps <secret key> <ciphertext>  -> shared secret
//   kem_interop_tool call <command> <argument JSON>    -> {"ok":true,"value":...} or
//                                                        {"ok":false,"error":"..."}
#include <cstdio>
#include <iostream>
#include <string>

#include "bridge/dispatcher.hpp"
#include "command_table.hpp"
#include "crypto/hex.hpp"
#include "crypto/mlkem768.hpp"

namespace kc = keldorix::crypto;
namespace kem = keldorix::crypto::mlkem768;

namespace {

// Checks the decoded length and views the bytes as a fixed-size span for the KEM calls. The span
// refers to bytes, which must outlive it, and a wrong length throws with what named in the
// message.
template <std::size_t N>
std::span<const std::uint8_t, N> exact(const kc::Bytes& bytes, const char* what) {
    if (bytes.size() != N) throw std::invalid_argument(std::string(what) + " has the wrong length");
    return std::span<const std::uint8_t, N>(bytes.data(), N);
}

// Decodes a hex argument, or throws with the decoder's own error text, which main prints before
// exiting with code 1.
kc::Bytes arg(const char* text) {
    auto decoded = kc::hex_decode(text);
    if (!decoded.ok()) throw std::invalid_argument(decoded.error());
    return std::move(decoded).value();
}

// Encodes any byte container that has data() and size(), fixed arrays and Bytes alike.
template <class Container>
std::string hex(const Container& c) {
    return kc::hex_encode(std::span<const std::uint8_t>(c.data(), c.size()));
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // With no arguments the command is empty and falls to the usage branch, which exits with
        // code 2.
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "keygen" && (argc == 4 || argc == 5)) {
            const auto d = arg(argv[2]), z = arg(argv[3]);
            // Only a fifth argument of exactly "d_and_k" selects that expansion; "d_only", any
            // other word, or no fifth argument expands over d alone.
            const bool fips = argc == 5 && std::string(argv[4]) == "d_and_k";
            const auto pair =
                kem::generate_from(exact<32>(d, "d"), exact<32>(z, "z"),
                                   fips ? kem::SeedExpansion::d_and_k : kem::SeedExpansion::d_only);
            // The public key, then the secret key, one hex line each.
            std::cout << hex(pair.public_key) << '\n' << hex(pair.secret_key.value) << '\n';
        } else if (command == "encaps" && argc == 4) {
            const auto pk = arg(argv[2]), m = arg(argv[3]);
            const auto sent = kem::encapsulate_with(exact<kem::kPublicKeyBytes>(pk, "public key"),
                                                    exact<32>(m, "m"));
            // An empty result means the key was refused; it is reported through the catch as exit
            // code 1.
            if (!sent) throw std::invalid_argument("the public key fails the modulus check");
            std::cout << hex(sent->ciphertext) << '\n' << hex(sent->shared_secret.value) << '\n';
        } else if (command == "decaps" && argc == 4) {
            const auto sk = arg(argv[2]), ct = arg(argv[3]);
            const auto shared = kem::decapsulate(exact<kem::kSecretKeyBytes>(sk, "secret key"),
                                                 exact<kem::kCiphertextBytes>(ct, "ciphertext"));
            if (!shared) throw std::invalid_argument("the secret key fails the hash check");
            std::cout << hex(shared->value) << '\n';
        } else if (command == "call" && argc == 4) {
            // The same dispatcher and command table the program uses, built afresh for this single
            // call.
            const keldorix::bridge::Dispatcher dispatcher(keldorix::commands::command_table());
            const auto outcome =
                dispatcher.dispatch(argv[2], keldorix::bridge::Json::parse(argv[3]));
            // A refused command is printed as an answer with ok false and still exits with code 0;
            // only a thrown std::exception ends with code 1.
            keldorix::bridge::Json answer = {{"ok", outcome.ok()}};
            if (outcome.ok()) {
                answer["value"] = outcome.value();
            } else {
                answer["error"] = outcome.error();
            }
            std::cout << answer.dump() << '\n';
        } else {
            std::cerr << "usage: kem_interop_tool keygen|encaps|decaps <hex>...\n";
            return 2;
        }
    } catch (const std::exception& e) {
        std::cerr << "kem_interop_tool: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
