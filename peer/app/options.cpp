/*
 * Turns the command line into an Options value and supplies the usage text. parse_options walks
 * argv once from left to right, setting flags and taking the following argument as the value for
 * options that need one. It stops at the first error with a message for standard error. Checks
 * that involve several options run only after the whole line has been read. help_text joins two
 * raw-string halves around tamper_help(), so the list of tamper kinds comes from where tampers are
 * parsed.
 */
#include "options.hpp"

#include <string_view>

namespace keldorix::peer {

// Built at each call rather than held as a constant, because its middle part is the result of
// tamper_help().
std::string help_text() {
    return R"(Usage: keldorix-peer --identity FILE [options]

A headless KELDORIX client: one conversation with one peer, end-to-end
encrypted as the KELDORIX page does it (ECDH P-256, ML-KEM-768 steps every
eighth packet, AES-256-GCM), carried by a KELDORIX relay.

Lines on standard input are messages to the peer (white space at either end
is removed; empty lines are skipped). A line that is a packet's JSON text
({"v","type","seq","iv","ct",…}) is read as a packet received by hand, as the
page does with a pasted packet. Standard output gets one JSON object per
line for everything that happens:
  {"event":"identity","nick":…,"bundle":…,"hint":…}   at start
  {"event":"connected","name":…,"chatId":…,"role":…,"kx":…}
  {"event":"safety","numbers":[…8 groups of 5 digits…]}
  {"event":"relay","state":"online"|"offline",…}
  {"event":"presence","nick":…,"online":true|false}
  {"event":"request","nick":…,"bundle":…,"accepted":true|false}
  {"event":"message","seq":…,"text":…,"pq":…}        a message arrived
  {"event":"file","seq":…,"name":…,"mime":…,"size":…} a file arrived (not saved)
  {"event":"sent","seq":…,"pq":…}                     the relay took a packet
  {"event":"packet","seq":…,"pq":…,"packet":…}        made without a relay: carry it by hand
  {"event":"tamper","seq":…,"kinds":[…]}
  {"event":"error","text":…[,"seq":…]}                a refusal, in the page's words
"pq" is true when an ML-KEM-768 secret protects that packet's key. No key
is ever written to standard output or standard error.

Identity:
  --identity FILE     the identity file (P-256 private key and ML-KEM-768 seed,
                      a text file of mode 0600; see below)
  --new               create FILE with a fresh identity first; an existing
                      file is never overwritten
  --print-bundle      print the identity's bundle (the address to give a peer)
                      as one line of text and exit

Relay:
  --relay URL         ws://HOST[:PORT][/PATH] or wss://…; the socket is opened
                      again 4 s after it is lost (8 s for a .onion host). While
                      it is open the peer announces itself in the presence room
                      every 10 s, as the page does. Without --relay, packets are
                      printed ("packet" events) for carrying by hand.
  --ca-file FILE      PEM certificates to trust for wss:// besides the system's

Conversation (at most one):
  --peer ADDRESS      talk with the owner of ADDRESS: a bundle as the page's
                      "Jouw adres" gives it, its QR number, or a bare P-256 key
  --peer-file FILE    the same, read from FILE
  --request           ask the peer to connect back (a connection request, sent
                      at 0, 2 and 5 s after each connect to the relay and when
                      the peer comes online), so the page shows its "accept"
                      prompt
  --accept            while there is no conversation, accept the first
                      connection request addressed to this identity and talk
                      with its sender; without it, requests are only reported.
                      Requests that come while a conversation exists are
                      ignored, as the page ignores them.
  --echo              answer every message with the same text
  --stay              keep running when standard input ends (for bots); by
                      default the peer exits once what was typed has been sent

Tests:
  --tamper KIND[@SEQ] damage an outgoing packet after it was made, as a relay
                      in the middle could (repeatable; each acts once): the one
                      with that seq, or else the next packet it fits. KIND:
)" + tamper_help() +
           R"(
Other:
  --help              show this text
  --version           show the version

Files are not supported yet: a file that arrives is reported, not saved, and
none can be sent.

The identity file holds three lines:
  keldorix-peer identity 1
  p256-private-key: <64 hex digits, the P-256 scalar>
  ml-kem-768-seed: <128 hex digits, d || z of FIPS 203 key generation>
It is refused when others than its owner may read or change it.

Exit status: 0 when done (standard input ended and everything was sent, or
SIGINT/SIGTERM), 1 on a failure to start, 2 on a wrong command line.
)";
}

ParsedOptions parse_options(int argc, char** argv) {
    Options o;
    // Each failure returns no options plus the error text; main prints that text and exits with
    // status 2.
    const auto fail = [](std::string error) {
        return ParsedOptions{std::nullopt, std::move(error)};
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Consumes the next argument by advancing i, so the loop skips it, and takes it whatever
        // it holds, even text starting with "--". For argv {"keldorix-peer", "--peer"}, i is 1 and
        // argc is 2, so no value is found.
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        // Moves the value into a field and reports whether there was one; a repeated option
        // overwrites the earlier value.
        const auto need = [&](std::string& into) {
            auto v = value();
            if (!v) return false;
            into = std::move(*v);
            return true;
        };
        // Scratch for values that are checked or converted before they are stored; it is fresh on
        // each pass.
        std::string text;
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--identity") {
            if (!need(o.identity_file)) return fail("--identity needs a file");
        } else if (arg == "--new") {
            o.create_identity = true;
        } else if (arg == "--print-bundle") {
            o.print_bundle = true;
        } else if (arg == "--relay") {
            if (!need(text)) return fail("--relay needs a ws:// or wss:// URL");
            o.relay = parse_relay_url(text);
            // A value that parse_relay_url refuses gets a second message quoting the text, so a
            // missing value and a bad one can be told apart.
            if (!o.relay) return fail("--relay needs a ws:// or wss:// URL, not \"" + text + "\"");
        } else if (arg == "--ca-file") {
            if (!need(o.ca_file)) return fail("--ca-file needs a file");
        } else if (arg == "--peer") {
            if (!need(text)) return fail("--peer needs an address");
            o.peer = std::move(text);
        } else if (arg == "--peer-file") {
            if (!need(text)) return fail("--peer-file needs a file");
            o.peer_file = std::move(text);
        } else if (arg == "--request") {
            o.request = true;
        } else if (arg == "--accept") {
            o.accept = true;
        } else if (arg == "--echo") {
            o.echo = true;
        } else if (arg == "--stay") {
            o.stay = true;
        } else if (arg == "--tamper") {
            if (!need(text)) return fail("--tamper needs a kind");
            const auto tamper = parse_tamper(text);
            if (!tamper) return fail("unknown tamper \"" + text + "\" (see --help)");
            // --tamper may be repeated: each parsed one is appended to o.tampers in command-line
            // order.
            o.tampers.push_back(*tamper);
        } else {
            // Anything not listed, positional arguments included, ends parsing at once.
            return fail("unknown option \"" + std::string(arg) + "\" (see --help)");
        }
    }
    // Help and version need nothing else, so the required-option checks are skipped. Options after
    // them were still parsed, and an unknown one has already failed.
    if (o.help || o.version) return {o, {}};
    // The identity file is needed on every path past help and version, including --new and
    // --print-bundle.
    if (o.identity_file.empty()) return fail("--identity FILE is required");
    // Both forms would give the single conversation two addresses.
    if (o.peer && o.peer_file) return fail("give --peer or --peer-file, not both");
    // A connection request is sent to a given peer, so it needs one; --accept has no such check
    // because it answers a request addressed to this identity.
    if (o.request && !o.peer && !o.peer_file) return fail("--request needs --peer or --peer-file");
    return {o, {}};
}

}  // namespace keldorix::peer
