// Writes the Wycheproof bridge calls as JSON for the real window's test,
// which makes them through the page's bridge:
//   {"files": [{"name", "file", "calls": [{"tcId", "command", "args",
//     "random", "value"?, "error"?}]}]}
// "random" marks a call whose command draws randomness: the real host draws
// its own, so only the answer's kind and shape can match there.
#include <iostream>

#include "wycheproof_cases.hpp"

namespace testing = keldorix::commands::testing;
namespace wp = keldorix::wycheproof;
using keldorix::bridge::Json;

int main() {
    try {
        Json files = Json::array();
        for (const auto& mapped : testing::mapped_files()) {
            Json calls = Json::array();
            for (const auto& group : wp::load(mapped.file).at("testGroups")) {
                for (const auto& test : group.at("tests")) {
                    const wp::Vector vector(group, test);
                    for (const auto& call : mapped.map(vector).calls) {
                        Json entry = {{"tcId", vector.id()},
                                      {"command", call.command},
                                      {"args", call.args},
                                      {"random", !call.randomness.empty()}};
                        if (call.value) entry["value"] = *call.value;
                        if (call.error) entry["error"] = *call.error;
                        calls.push_back(std::move(entry));
                    }
                }
            }
            files.push_back({{"name", mapped.name}, {"file", mapped.file}, {"calls", calls}});
        }
        std::cout << Json{{"files", files}}.dump() << '\n';
    } catch (const std::exception& e) {
        std::cerr << "wycheproof_bridge_cases: " << e.what() << '\n';
        return 1;
    }
}
