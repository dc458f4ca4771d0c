/*
 * Reads the protocol's JSON vector files from the folder named by KELDORIX_PROTOCOL_VECTORS and
 * walks each group's tests under a gtest trace. It converts hex members to bytes and back, and
 * builds the {"result", "outputs", "error"} objects that a check compares with expected(test).
 * ScriptedRandom keeps a cursor into one hex string, so draws hand out its bytes strictly in
 * order.
 */
#include "vector_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "crypto/hex.hpp"

namespace keldorix::vectors {

const std::vector<std::string>& checked_files() {
    static const std::vector<std::string> files{
        "hkdf_labels.json",    "aead_packet.json",     "mlkem.json",   "chain.json",
        "identity.json",       "conversation.json",    "packets.json", "transcripts.json",
        "relay_messages.json", "bridge_commands.json",
    };
    return files;
}

Json load(std::string_view file) {
    const std::string path = std::string(KELDORIX_PROTOCOL_VECTORS) + "/" + std::string(file);
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Json::parse(in);
}

void for_each_test(std::string_view file,
                   const std::function<void(const std::string& type, const Json& test)>& check) {
    const Json data = load(file);
    std::size_t count = 0;
    for (const auto& group : data.at("testGroups")) {
        const auto type = group.at("type").get<std::string>();
        for (const auto& test : group.at("tests")) {
            SCOPED_TRACE(std::string(file) + " tcId " + std::to_string(test.at("tcId").get<int>()) +
                         ": " + test.at("comment").get<std::string>());
            check(type, test);
            ++count;
        }
    }
    // A check that throws ends the walk before this comparison, so the count only covers tests
    // whose check returned.
    EXPECT_EQ(count, data.at("numberOfTests").get<std::size_t>()) << file;
}

crypto::Bytes bytes(const Json& hex_text) {
    const auto& text = hex_text.get_ref<const std::string&>();
    // An empty member gives no bytes without reaching hex_decode.
    if (text.empty()) return {};
    auto decoded = crypto::hex_decode(text);
    if (!decoded.ok()) throw std::runtime_error("not hex: " + text);
    return std::move(decoded).value();
}

std::string hex(std::span<const std::uint8_t> bytes) {
    return crypto::hex_encode(bytes);
}

ScriptedRandom::ScriptedRandom(const Json& hex_text) : bytes_(bytes(hex_text)) {}

peer::RandomSource ScriptedRandom::source() {
    // The lambda holds `this`, so the returned source must not outlive its ScriptedRandom.
    return [this](std::span<std::uint8_t> out) {
        // The check comes before the copy, so a failed draw leaves at_ unchanged. For example,
        // with 32 bytes and at_ 30, a 4-byte draw reaches 34 and throws.
        if (at_ + out.size() > bytes_.size()) {
            throw std::runtime_error("the script ran out of random bytes");
        }
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), out.size(), out.begin());
        at_ += out.size();
    };
}

Json expected(const Json& test) {
    Json out;
    out["result"] = test.at("result");
    // Members missing from the test stay missing here, so they compare equal to what valid() or
    // invalid() omit.
    if (test.contains("outputs")) out["outputs"] = test.at("outputs");
    if (test.contains("error")) out["error"] = test.at("error");
    return out;
}

Json valid(Json outputs) {
    Json out;
    out["result"] = "valid";
    out["outputs"] = std::move(outputs);
    return out;
}

Json invalid(std::string_view error) {
    Json out;
    out["result"] = "invalid";
    out["error"] = error;
    return out;
}

Json invalid(std::string_view error, Json outputs) {
    Json out;
    out["result"] = "invalid";
    out["outputs"] = std::move(outputs);
    out["error"] = error;
    return out;
}

}  // namespace keldorix::vectors
