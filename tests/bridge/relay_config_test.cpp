/*
 * Dispatches get_relay_config with null, an empty object and an object carrying its own relay_url.
 * Each time it expects the same object, built from the build_settings relay addresses plus a fixed
 * version and identifier.
 */
#include <gtest/gtest.h>

#include "bridge/dispatcher.hpp"
#include "build_settings.hpp"
#include "command_table.hpp"

namespace {

using keldorix::bridge::Json;

TEST(GetRelayConfig, SameFourMembersInOrderWhateverTheArguments) {
    const keldorix::bridge::Dispatcher d(keldorix::commands::command_table());
    const Json expected = Json::parse(std::string(R"({"relay_url":")") +
                                      keldorix::build_settings::relay_url +
                                      R"(","relay_onion":")" +
                                      keldorix::build_settings::relay_onion +
                                      R"(","version":"0.2.0","app_identifier":"app.keldorix.messenger"})");
    for (const char* args : {"null", "{}", R"({"relay_url":"x","extra":1})"}) {
        const auto outcome = d.dispatch("get_relay_config", Json::parse(args));
        ASSERT_TRUE(outcome.ok()) << args;
        // The dumped texts are compared, so member order is checked as well as values.
        EXPECT_EQ(outcome.value().dump(), expected.dump()) << args;
    }
}

}  // namespace
