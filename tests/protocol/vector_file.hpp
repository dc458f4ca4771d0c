// Reading the protocol's vector files (vectors/protocol/*.json): each test
// with its group's type, and what a check compares it with.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/bytes.hpp"
#include "protocol/engine.hpp"

namespace keldorix::vectors {

using Json = nlohmann::ordered_json;

// The files the two test programs reproduce (bridge_commands.json the bridge
// one, every other file the protocol one); a file in the folder that is not
// here fails the coverage test.
const std::vector<std::string>& checked_files();

Json load(std::string_view file);

// Calls `check` for every test of every group, with a trace naming the test;
// fails when the count differs from the file's numberOfTests.
void for_each_test(std::string_view file,
                   const std::function<void(const std::string& type, const Json& test)>& check);

crypto::Bytes bytes(const Json& hex_text);
std::string hex(std::span<const std::uint8_t> bytes);

// Hands out exactly the bytes a vector lists, in order; drawing past them
// fails the test. `exhausted()` tells whether every byte was used.
class ScriptedRandom {
  public:
    explicit ScriptedRandom(const Json& hex_text);
    peer::RandomSource source();
    bool exhausted() const { return at_ == bytes_.size(); }

  private:
    crypto::Bytes bytes_;
    std::size_t at_ = 0;
};

// {"result":…, "outputs":… , "error":…} as the test stores them.
Json expected(const Json& test);
Json valid(Json outputs);
Json invalid(std::string_view error);
Json invalid(std::string_view error, Json outputs);

}  // namespace keldorix::vectors
