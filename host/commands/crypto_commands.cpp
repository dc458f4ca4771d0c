// Not yet built: each command rejects with a clear text rather than pretend.
#include "crypto_commands.hpp"

namespace keldorix::commands {

bridge::Outcome generate_identity(const bridge::Arguments&) {
    return bridge::Outcome::failure("generate_identity is not available in this build");
}

bridge::Outcome ecdh_exchange(const bridge::Arguments&) {
    return bridge::Outcome::failure("ecdh_exchange is not available in this build");
}

bridge::Outcome hkdf_derive(const bridge::Arguments&) {
    return bridge::Outcome::failure("hkdf_derive is not available in this build");
}

bridge::Outcome derive_master_key(const bridge::Arguments&) {
    return bridge::Outcome::failure("derive_master_key is not available in this build");
}

bridge::Outcome aes_encrypt(const bridge::Arguments&) {
    return bridge::Outcome::failure("aes_encrypt is not available in this build");
}

bridge::Outcome aes_decrypt(const bridge::Arguments&) {
    return bridge::Outcome::failure("aes_decrypt is not available in this build");
}

bridge::Outcome sha256_hash(const bridge::Arguments&) {
    return bridge::Outcome::failure("sha256_hash is not available in this build");
}

}  // namespace keldorix::commands
