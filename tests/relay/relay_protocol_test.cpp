// What the relay accepts from a client. Payloads are forwarded byte for byte, so
// whatever passes here must be well-formed JSON that receivers can parse.
#include <gtest/gtest.h>

#include <cctype>

#include "protocol/protocol.hpp"
#include "relay_harness.hpp"

namespace keldorix::relay {
namespace {

TEST(RelayProtocol, AcceptsOnlyWellFormedMessages) {
    struct Case {
        const char* text;
        int want;  // 0 dropped, 1 join, 2 packet, 3 leave
    };
    const Case cases[] = {
        {R"({"type":"join","chatHash":"abc","nick":"anna"})", 1},
        {R"( { "nick" : "a" , "chatHash" : "abc" , "type" : "join" } )", 1},
        {R"({"type":"join","chatHash":"abc"})", 1},       // the nick is optional
        {R"({"type":"\u006aoin","chatHash":"abc"})", 1},  // escapes in texts are decoded
        {R"({"type":"packet","chatHash":"abc","seq":1,"payload":{}})", 2},
        {R"({"type":"packet","chatHash":"abc","seq":-1.5e3,"payload":{"a":[1,{"b":null}],"c":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"}})",
         2},
        {R"({"type":"packet","chatHash":"abc","seq":1,"payload":{"x":"\udc00"}})",
         2},  // lone surrogate: valid JSON text
        {R"({"type":"packet","chatHash":"abc","seq":1,"payload":{},"extra":[true,false,null]})", 2},
        // Dropped: not an object, broken JSON, trailing text.
        {R"([{"type":"join","chatHash":"abc"}])", 0},
        {R"({"type":"join","chatHash":"abc"} x)", 0},
        {R"({"type":"join","chatHash":"abc",})", 0},
        {R"({"type":"join" "chatHash":"abc"})", 0},
        {R"({"type":"join","chatHash":"abc")", 0},
        {"", 0},
        // Dropped: fields missing or of the wrong kind.
        {R"({"chatHash":"abc"})", 0},
        {R"({"type":"leave","chatHash":"abc"})", 3},
        {R"({"type":"leave","chatHash":"a b"})", 0},
        {R"({"type":"subscribe","chatHash":"abc"})", 0},
        {R"({"type":"join","chatHash":5})", 0},
        {R"({"type":"join","chatHash":"abc","nick":5})", 0},
        // A join to a name no room may have is read, to be refused out loud.
        {R"({"type":"join","chatHash":"a b"})", 1},
        {R"({"type":"join","chatHash":"\u00e9"})", 1},
        {R"({"type":"packet","chatHash":"abc","seq":"1","payload":{}})", 0},
        {R"({"type":"packet","chatHash":"abc","seq":1,"payload":[]})", 0},
        {R"({"type":"packet","chatHash":"abc","payload":{}})", 0},
        {R"({"type":"packet","chatHash":"abc","seq":1})", 0},
        // Dropped: a payload that is not well-formed inside.
        {R"({"type":"packet","chatHash":"abc","seq":1,"payload":{"a":tru}})", 0},
        {R"({"type":"packet","chatHash":"abc","seq":1,"payload":{"a":01}})", 0},
        {R"({"type":"packet","chatHash":"abc","seq":1,"payload":{"a":1.}})", 0},
        {R"({"type":"packet","chatHash":"abc","seq":1,"payload":{"a":"\x"}})", 0},
        {R"({"type":"packet","chatHash":"abc","seq":1,"payload":{"a":"\u12"}})", 0},
        {"{\"type\":\"packet\",\"chatHash\":\"abc\",\"seq\":1,\"payload\":{\"a\":\"tab\there\"}}",
         0},
        {R"({"type":"packet","chatHash":"abc","seq":1,"payload":{"a":[1,]}})", 0},
        {R"({"type":"packet","chatHash":"abc","seq":1,"payload":{a:1}})", 0},
    };
    for (const auto& c : cases) {
        const auto got = parse_client_message(c.text, {});
        EXPECT_EQ(static_cast<int>(got.index()), c.want) << c.text;
    }
    EXPECT_TRUE(
        std::get<JoinRequest>(parse_client_message(R"({"type":"join","chatHash":"a b"})", {}))
            .bad_name);
    EXPECT_FALSE(
        std::get<JoinRequest>(parse_client_message(R"({"type":"join","chatHash":"ab"})", {}))
            .bad_name);
}

TEST(RelayProtocol, NestingIsBounded) {
    const auto nested = [](std::size_t depth) {
        return R"({"type":"packet","chatHash":"abc","seq":1,"payload":{"x":)" +
               std::string(depth, '[') + std::string(depth, ']') + "}}";
    };
    // The message is level 0 and its payload level 1: 31 arrays reach level 32.
    EXPECT_EQ(parse_client_message(nested(31), {}).index(), 2u);
    EXPECT_EQ(parse_client_message(nested(32), {}).index(), 0u);
    EXPECT_EQ(parse_client_message(nested(1'000'000), {}).index(), 0u);
}

TEST(RelayProtocol, PayloadTravelsByteForByteAndReplaysAreMarked) {
    struct Case {
        const char* payload;
        const char* replayed;
    };
    const Case cases[] = {
        {R"({"iv":"00","ct":"ab","type":"text","n":1.50})",
         R"({"replayed":true,"iv":"00","ct":"ab","type":"text","n":1.50})"},
        {R"({ })", R"({"replayed":true})"},
        // A sender's own "replayed" is replaced, not repeated, whatever it held and
        // whatever stands beside it: the payload is spliced, never parsed again.
        {R"({"replayed":false,"ct":"ab"})", R"({"replayed":true,"ct":"ab"})"},
        {R"({"replayed":1e999,"x":"\ud800"})", R"({"replayed":true,"x":"\ud800"})"},
        {R"({ "a" : 1 , "replayed" : [ ] , "b" : { "replayed" : 2 } , "replayed" : null })",
         R"({"replayed":true,"a" : 1,"b" : { "replayed" : 2 }})"},
    };
    for (const auto& c : cases) {
        const std::string text =
            std::string(R"({"type":"packet","chatHash":"ab\"c","seq":7,"payload":)") + c.payload +
            "}";
        auto message = parse_client_message(text, {});
        ASSERT_EQ(message.index(), 2u) << text;
        const auto frames = packet_frames(std::get<PacketRequest>(message), 3, true);
        EXPECT_EQ(frames.live->text(),
                  std::string(R"({"type":"packet","chatHash":"ab\"c","seq":7,"payload":)") +
                      c.payload + R"(,"online":3})");
        EXPECT_EQ(frames.replay->text(),
                  std::string(R"({"type":"packet","chatHash":"ab\"c","seq":7,"payload":)") +
                      c.replayed + "}");
    }
}

// The address requests are sent to is the announced key's digest, as the page
// works it out from the bundle; a hint stated beside any other bundle is no address.
TEST(RelayProtocol, AvatarHintMustBeTheDigestOfTheAnnouncedKey) {
    const testing::Identity anna = testing::identity_of("anna");
    std::string spaced = anna.key, upper = anna.key;
    spaced.insert(64, " \n");
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto bundle = [](const std::string& ecdh) {
        return testing::json{{"ecdh", ecdh}, {"nick", "anna"}}.dump();
    };
    std::string upper_hint = anna.hint;
    for (char& c : upper_hint) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        std::string hint, bundle;
        bool matches;
    };
    const Case cases[] = {
        {"the page's own", anna.hint, bundle(anna.key), true},
        {"key with white space and capitals, as the page reads it", anna.hint, bundle(spaced),
         true},
        {"capital key", anna.hint, bundle(upper), true},
        {"hint in capitals", upper_hint, bundle(anna.key), false},
        {"another key", anna.hint, bundle(testing::identity_of("bob").key), false},
        {"key one byte short", anna.hint, bundle(anna.key.substr(0, 128)), false},
        {"key not hex", anna.hint, bundle(std::string(130, 'g')), false},
        {"no key", anna.hint, R"({"nick":"anna"})", false},
        {"key a number", anna.hint, R"({"ecdh":4})", false},
        {"bundle not JSON", anna.hint, "anna", false},
        {"empty hint", "", bundle(anna.key), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hint_matches_bundle(c.hint, c.bundle), c.matches) << c.name;
    }
}

}  // namespace
}  // namespace keldorix::relay
