// Where an accepted socket becomes a session, one entry point per kind of stream.
// Each is defined in its own translation unit, so the Beast session templates are
// instantiated once per stream kind, in parallel, and the listener sees none of them.
#pragma once

#include "io/net.hpp"
#include "io/worker.hpp"
#include "session/server_context.hpp"

namespace keldorix::relay {

// On the thread that serves `worker`. Without a slot the peer is a trusted proxy:
// the session counts the connection against the client the proxy names.
void start_plain_session(tcp::socket socket, ServerContext& ctx, Worker& worker,
                         std::optional<AddressSlot> slot);
void start_tls_session(tcp::socket socket, ssl::context& tls, ServerContext& ctx, Worker& worker,
                       std::optional<AddressSlot> slot);

}  // namespace keldorix::relay
