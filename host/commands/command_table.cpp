/*
 * Builds the list the dispatcher searches by name. Each entry pairs a name with the argument keys
 * and types that the dispatcher checks, in the listed order, before it calls the body; the body
 * then reads them through Arguments. An entry with no specs accepts any argument value, because
 * the dispatcher's check loop has nothing to look for.
 */
#include "command_table.hpp"

#include "crypto_commands.hpp"
#include "kem_commands.hpp"

namespace keldorix::commands {

std::vector<bridge::Command> command_table(const RelayEndpoints& relay) {
    using bridge::ArgType;
    constexpr auto hex = ArgType::HexText;
    constexpr auto text = ArgType::Text;
    constexpr auto count = ArgType::Count;
    // Only get_relay_config captures state: it holds `relay` by reference, so the returned vector
    // must not be used after that object is gone.
    return {
        {"generate_identity", {}, generate_identity},
        {"ecdh_exchange", {{"theirPublicHex", hex}}, ecdh_exchange},
        {"kem_generate", {}, kem_generate},
        {"kem_encapsulate", {{"publicKeyHex", hex}}, kem_encapsulate},
        {"kem_decapsulate", {{"secretKeyHex", hex}, {"ciphertextHex", hex}}, kem_decapsulate},
        {"hkdf_derive", {{"ikmHex", hex}, {"info", text}, {"length", count}}, hkdf_derive},
        {"derive_master_key", {{"ecdhHex", hex}, {"kemHex", hex}}, derive_master_key},
        {"aes_encrypt",
         {{"keyHex", hex}, {"plaintext", text}, {"seq", count}, {"msgType", text}},
         aes_encrypt},
        {"aes_decrypt",
         {{"keyHex", hex},
          {"nonce", hex},
          {"ciphertext", hex},
          {"seq", count},
          {"msgType", text}},
         aes_decrypt},
        {"sha256_hash", {{"dataHex", hex}}, sha256_hash},
        {"get_relay_config",
         {},
         [&relay](const bridge::Arguments&) { return get_relay_config(relay); }},
    };
}

}  // namespace keldorix::commands
