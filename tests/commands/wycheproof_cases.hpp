// Wycheproof's tests as bridge calls: for each test, the calls that put its
// inputs to the commands (arguments, and the randomness the command draws)
// with the answer each must give. Shared by the command tests, which script
// the randomness, and by the real window's test, which cannot.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bridge/command.hpp"
#include "wycheproof/vectors.hpp"

namespace keldorix::commands::testing {

struct BridgeCall {
    std::string command;
    bridge::Json args;
    crypto::Bytes randomness;  // what the command draws, in order
    // The success value it must give, or its command error text; both for
    // a test Wycheproof rates "acceptable", where either answer is right.
    std::optional<bridge::Json> value;
    std::optional<std::string> error;
};

struct BridgeMapping {
    // Why the test does not map wholly onto the commands; empty when it does.
    std::string refusal;
    std::vector<BridgeCall> calls;  // checked either way
};

using Mapper = BridgeMapping (*)(const wycheproof::Vector&);

struct MappedFile {
    const char* name;  // the test's name
    const char* file;
    Mapper map;
};

// Every vector file, each with its mapping onto the commands.
const std::vector<MappedFile>& mapped_files();

// The reasons a test does not map wholly onto the commands.
extern const std::string kAesKeyNot256;
extern const std::string kIvNot12;
extern const std::string kPlaintextNotText;
extern const std::string kNoHmacCommand;
extern const std::string kHkdfSalt;
extern const std::string kHkdfInfoNotText;
extern const std::string kGeneratedKeysDiffer;
extern const std::string kSeedLength;
extern const std::string kScalarOutOfRange;

}  // namespace keldorix::commands::testing
