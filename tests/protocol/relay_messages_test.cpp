// The presence-room vectors as the peer library writes and reads them: the
// join, the announcement, a connection request, and which announcements are
// taken, under which nick.
#include "protocol/relay_messages.hpp"

#include <gtest/gtest.h>

#include "protocol/address.hpp"
#include "session_parties.hpp"
#include "vector_file.hpp"

namespace keldorix::vectors {
namespace {

TEST(ProtocolVectors, RelayMessages) {
    for_each_test("relay_messages.json", [](const std::string& type, const Json& test) {
        const auto& in = test.at("inputs");
        Json out;
        if (type == "Announcement") {
            const auto me = party(in.at("scalar"), in.at("seed"));
            out["join"] = peer::join_message(peer::kPresenceRoom, me.nick);
            out["announcement"] = peer::presence_message(me, in.at("now").get<std::int64_t>());
            EXPECT_EQ(valid(out), expected(test));
        } else if (type == "ConnectionRequest") {
            const auto me = party(in.at("scalar"), in.at("seed"));
            const auto peer_address = peer::parse_address(in.at("peerBundle").get<std::string>());
            ASSERT_TRUE(peer_address.ok());
            out["request"] = peer::conn_request_message(me, peer_address.value().key,
                                                        in.at("now").get<std::int64_t>());
            EXPECT_EQ(valid(out), expected(test));
        } else if (type == "RoomJoin") {
            // Which frames the page sends for its steps is its own rule (the
            // peer library joins only its own rooms and never leaves one):
            // here each frame is checked for its exact form and its name.
            const auto page_name = test.at("outputs").at("pageName").get<std::string>();
            EXPECT_EQ(page_name.size(), 8u);
            out["pageName"] = page_name;
            out["frames"] = Json::array();
            for (const auto& frame : test.at("outputs").at("frames")) {
                const auto message = Json::parse(frame.get<std::string>());
                const auto room = message.at("chatHash").get<std::string>();
                EXPECT_EQ(room, in.at("room"));
                if (message.at("type") == "join") {
                    const auto name = message.at("nick").get<std::string>();
                    EXPECT_TRUE(name == page_name || name == "?" || name == "!") << name;
                    out["frames"].push_back(peer::join_message(room, name));
                } else {
                    out["frames"].push_back(Json{{"type", "leave"}, {"chatHash", room}}.dump());
                }
            }
            EXPECT_EQ(valid(out), expected(test));
        } else if (type == "Sender") {
            const auto sender = peer::sender_of(in.at("payload"));
            if (!sender) {
                EXPECT_EQ(invalid("ignored"), expected(test));
                return;
            }
            out["id"] = sender->id;
            out["nick"] = sender->nick;
            out["avatarHint"] = sender->hint;
            EXPECT_EQ(valid(out), expected(test));
        } else {
            ADD_FAILURE() << "no check for test type " << type;
        }
    });
}

}  // namespace
}  // namespace keldorix::vectors
