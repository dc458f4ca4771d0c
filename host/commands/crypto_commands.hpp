// Bodies of the classical cryptographic commands.
#pragma once

#include "bridge/command.hpp"

namespace keldorix::commands {

// In the command table, each body runs only after the dispatcher has found every listed key with
// its type. The bodies themselves check decoding and lengths.
bridge::Outcome generate_identity(const bridge::Arguments& args);
bridge::Outcome ecdh_exchange(const bridge::Arguments& args);
bridge::Outcome hkdf_derive(const bridge::Arguments& args);
bridge::Outcome derive_master_key(const bridge::Arguments& args);
bridge::Outcome aes_encrypt(const bridge::Arguments& args);
bridge::Outcome aes_decrypt(const bridge::Arguments& args);
bridge::Outcome sha256_hash(const bridge::Arguments& args);

}  // namespace keldorix::commands
