// What the session vectors are made of besides packets: the parties, made
// from a scalar and an ML-KEM seed, and the frame in which the relay
// delivers a client's packet message.
#pragma once

#include <string>
#include <string_view>

#include "protocol/identity.hpp"
#include "vector_file.hpp"

namespace keldorix::vectors {

peer::Identity party(const Json& scalar_hex, const Json& seed_hex);

// The relay's frame for a packet message ("online" fixed at 2); its kept
// copy, sent on a later join, has "replayed":true first in the payload.
std::string relay_frame(std::string_view envelope, bool replayed);

}  // namespace keldorix::vectors
