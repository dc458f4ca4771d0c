// keldorix-peer: start-up order only. Options, the identity, then the relay
// socket, standard input and the signals, all on one event loop.
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "event_log.hpp"
#include "identity_file.hpp"
#include "input_lines.hpp"
#include "options.hpp"
#include "peer_session.hpp"
#include "protocol/page_text.hpp"
#include "relay_link.hpp"

namespace kp = keldorix::peer;
namespace net = boost::asio;

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;
// An address is some 2.5 kB; a file far bigger holds none.
constexpr std::size_t kMaxAddressFile = 64 * 1024;

int fail(int status, const std::string& text) {
    std::cerr << "keldorix-peer: " << text << '\n';
    return status;
}

std::optional<std::string> read_address_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(kMaxAddressFile + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxAddressFile) return std::nullopt;
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = kp::parse_options(argc, argv);
    if (!parsed.options) return fail(kUsage, parsed.error);
    const kp::Options& options = *parsed.options;
    if (options.help) {
        std::cout << kp::help_text();
        return 0;
    }
    if (options.version) {
        std::cout << "keldorix-peer " << KELDORIX_VERSION << '\n';
        return 0;
    }

    auto secrets = options.create_identity
                       ? kp::create_identity_file(options.identity_file, kp::system_random())
                       : kp::read_identity_file(options.identity_file);
    if (!secrets.ok()) return fail(kFailed, secrets.error());
    auto me = kp::make_identity(secrets.value());
    if (!me) return fail(kFailed, "the identity file's P-256 key is out of range");
    if (options.print_bundle) {
        std::cout << me->bundle << '\n';
        return 0;
    }

    std::optional<std::string> address = options.peer;
    if (options.peer_file) {
        address = read_address_file(*options.peer_file);
        if (!address) return fail(kUsage, "cannot read an address from " + *options.peer_file);
    }
    if (address) address = std::string(kp::trim_text(*address));

    // A closed standard output must not end the process in the middle of a send.
    std::signal(SIGPIPE, SIG_IGN);
    net::io_context io;
    kp::EventLog log(stdout);
    std::unique_ptr<kp::RelayLink> link;
    std::unique_ptr<kp::PeerSession> session;
    if (options.relay) {
        link = std::make_unique<kp::RelayLink>(
            io, *options.relay, options.ca_file,
            kp::RelayLink::Handlers{[&] { session->relay_opened(); },
                                    [&](std::string frame) { session->relay_frame(frame); },
                                    [&](const std::string& why) { session->relay_closed(why); }});
    }
    session = std::make_unique<kp::PeerSession>(
        io, std::move(*me),
        kp::PeerSession::Settings{options.request, options.accept, options.echo, options.stay,
                                  options.tampers},
        log, link.get());
    if (!session->start(address)) return kUsage;
    // Without a relay and a peer there is nothing more to do.
    if (!link && !address) return 0;

    bool done = false;
    session->on_finished([&] {
        done = true;
        io.stop();
    });
    kp::InputLines input(io, STDIN_FILENO,
                         {[&](std::string line) { session->input_line(line); },
                          [&] { session->input_too_long(); }, [&] { session->input_ended(); }});
    net::signal_set signals(io, SIGINT, SIGTERM);
    net::steady_timer deadline(io);
    signals.async_wait([&](boost::system::error_code ec, int) {
        if (ec) return;
        done = true;  // ended as asked, whether or not the relay answers the close
        session->shutdown();
        // A relay that does not answer the close does not keep us.
        deadline.expires_after(std::chrono::seconds(3));
        deadline.async_wait([&](boost::system::error_code) { io.stop(); });
    });
    if (link) link->start();
    input.start();
    io.run();
    return done ? 0 : kFailed;
}
