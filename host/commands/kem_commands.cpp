// Not yet built: each command rejects with a clear text rather than pretend.
#include "kem_commands.hpp"

namespace keldorix::commands {

bridge::Outcome kem_generate(const bridge::Arguments&) {
    return bridge::Outcome::failure("kem_generate is not available in this build");
}

bridge::Outcome kem_encapsulate(const bridge::Arguments&) {
    return bridge::Outcome::failure("kem_encapsulate is not available in this build");
}

bridge::Outcome kem_decapsulate(const bridge::Arguments&) {
    return bridge::Outcome::failure("kem_decapsulate is not available in this build");
}

}  // namespace keldorix::commands
