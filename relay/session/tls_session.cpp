// The sessions over TLS.
#include "session/http_session.hpp"
#include "session/session_start.hpp"

namespace keldorix::relay {

void start_tls_session(tcp::socket socket, ssl::context& tls, ServerContext& ctx, Worker& worker,
                       std::optional<AddressSlot> slot) {
    // Wraps the accepted socket in a PlainStream and then TLS; this shared_ptr ends here, so the
    // session lives on only through what run() holds.
    std::make_shared<HttpSession<TlsStream>>(TlsStream(PlainStream(std::move(socket)), tls), ctx,
                                             worker, std::move(slot))
        ->run();
}

}  // namespace keldorix::relay
