// keldorix-relay: forwards packets between room members, publishes counts and the
// public ledger. Start-up order only; the work is in Server.
#include <csignal>
#include <exception>
#include <iostream>

#include "config.hpp"
#include "io/huge_pages.hpp"
#include "server.hpp"

#ifndef KELDORIX_VERSION
#define KELDORIX_VERSION "0"
#endif

int main(int argc, char** argv) {
    using keldorix::relay::CommandLine;
    // argv + 1 skips the program's own name.
    const auto cmd = keldorix::relay::parse_command_line({argv + 1, argv + argc});
    switch (cmd.action) {
        case CommandLine::Action::help:
            std::cout << keldorix::relay::help_text();
            return 0;
        case CommandLine::Action::version:
            std::cout << "keldorix-relay " KELDORIX_VERSION "\n";
            return 0;
        case CommandLine::Action::error:
            std::cerr << "keldorix-relay: " << cmd.message << "\n";
            // Exit status 2 marks a bad command line; failures after start-up exit with 1.
            return 2;
        case CommandLine::Action::run:
            break;
    }
    keldorix::relay::use_huge_pages_for_heap(argv);
    // Ignored so that writing to a socket the peer has closed returns an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        keldorix::relay::Server server(cmd.config);
        server.handle_signals();
        // A host containing ':' is taken as an IPv6 literal and bracketed, so "::1" on port 8080
        // prints "[::1]:8080".
        const bool v6 = cmd.config.host.find(':') != std::string::npos;
        std::cout << "keldorix-relay listening on " << (v6 ? "[" : "") << cmd.config.host
                  << (v6 ? "]:" : ":") << server.port() << std::endl;
        // Blocks until the server stops.
        server.run();
        std::cout << "keldorix-relay stopped" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "keldorix-relay: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
