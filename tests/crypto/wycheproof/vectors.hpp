// Project Wycheproof's JSON test vectors: a file read once, its tests walked
// with their groups, and a tally of what each test came to. A test passes,
// is refused for a reason its runner names (a form the product does not
// take), or fails; nothing is skipped silently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/bytes.hpp"

namespace keldorix::wycheproof {

using crypto::Bytes;
using Json = nlohmann::json;

// The parsed file vectors/wycheproof/<name>, read once per process.
const Json& load(std::string_view name);

// One test with the group it belongs to.
class Vector {
  public:
    Vector(const Json& group, const Json& test) : group_(group), test_(test) {}

    int id() const;  // tcId
    bool valid() const;
    bool invalid() const;
    bool acceptable() const;
    bool has_flag(std::string_view flag) const;

    // A field of the test, or of its group when the test has none.
    const Json& field(std::string_view name) const;
    Bytes bytes(std::string_view name) const;  // a hex field
    std::uint64_t number(std::string_view name) const;

  private:
    const Json& group_;
    const Json& test_;
};

struct Verdict {
    enum class Kind { passed, refused, failed };
    Kind kind;
    std::string note;  // the reason of a refusal, what went wrong in a failure

    static Verdict pass() { return {Kind::passed, {}}; }
    static Verdict refuse(std::string reason) { return {Kind::refused, std::move(reason)}; }
    static Verdict fail(std::string what) { return {Kind::failed, std::move(what)}; }
};

// Valid tests must give `expected`; invalid ones must be refused (nullopt);
// acceptable ones may be refused, or must give `expected`.
Verdict judge(const Vector& vector, const std::optional<Bytes>& got, const Bytes& expected);

struct Tally {
    std::string file;
    std::size_t declared = 0;  // the file's numberOfTests
    std::size_t passed = 0;
    std::map<std::string, std::size_t> refused;  // by reason
    std::vector<std::string> failures;           // "tcId N: what"

    std::size_t counted() const;
    // "<file>: N tests, P passed, R refused (reason: n; ...)".
    std::string summary() const;
};

using Runner = std::function<Verdict(const Vector&)>;

// Runs every test of the file; an exception a runner throws is a failure of that test.
Tally run_file(std::string_view name, const Runner& runner);

}  // namespace keldorix::wycheproof
