// The sessions over plain TCP.
#include "session/http_session.hpp"
#include "session/session_start.hpp"

namespace keldorix::relay {

// The pointer made here lasts only while run() sets up its first step; after that the session
// lives on through the handlers that hold it.
void start_plain_session(tcp::socket socket, ServerContext& ctx, Worker& worker,
                         std::optional<AddressSlot> slot) {
    std::make_shared<HttpSession<PlainStream>>(PlainStream(std::move(socket)), ctx, worker,
                                               std::move(slot))
        ->run();
}

}  // namespace keldorix::relay
