/*
 * Loads Wycheproof JSON files, presents each test together with its group, and reduces a run over
 * a file to a Tally. load parses a file from the build-set directory once and keeps it for the
 * process, so the Json references held by each Vector stay valid. run_file walks every group and
 * test in order, calls the runner, turns any std::exception into a failure, and sorts each verdict
 * into passes, refusals counted by reason, or failures tagged with their tcId. judge compares a
 * runner's output with the test's declared result, and Tally's counted and summary let a caller
 * check that every test the file declares reached a verdict.
 */
#include "vectors.hpp"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "crypto/hex.hpp"

namespace keldorix::wycheproof {
namespace {

std::filesystem::path vector_dir() {
    return KELDORIX_WYCHEPROOF_DIR;  // set by the build
}

std::string hex(const Bytes& bytes) {
    return crypto::hex_encode(bytes);
}

}  // namespace

const Json& load(std::string_view name) {
    // The mutex serializes lookup and insertion across threads; std::less<> lets find take the
    // string_view without building a std::string.
    static std::mutex guard;
    static std::map<std::string, Json, std::less<>> files;
    const std::lock_guard lock(guard);
    // std::map never moves its elements and nothing is erased, so a reference returned here stays
    // valid after the lock is released and after later inserts.
    if (const auto found = files.find(name); found != files.end()) return found->second;
    const auto path = vector_dir() / name;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // Json::parse throws on malformed JSON before anything is stored, so a bad file fails again on
    // every call instead of being cached.
    return files.emplace(std::string(name), Json::parse(in)).first->second;
}

int Vector::id() const {
    return test_.at("tcId").get<int>();
}

bool Vector::valid() const {
    // A "result" with any other value makes valid, invalid and acceptable all false.
    return test_.at("result") == "valid";
}

bool Vector::invalid() const {
    return test_.at("result") == "invalid";
}

bool Vector::acceptable() const {
    return test_.at("result") == "acceptable";
}

bool Vector::has_flag(std::string_view flag) const {
    const auto flags = test_.find("flags");
    // A test without a "flags" array has no flags; get_ref throws if an entry is not a string.
    if (flags == test_.end()) return false;
    for (const auto& f : *flags) {
        if (f.get_ref<const std::string&>() == flag) return true;
    }
    return false;
}

const Json& Vector::field(std::string_view name) const {
    const std::string key(name);
    // The test's own member takes precedence over the group's; at() throws when neither has the
    // field, and run_file turns that into a failure of the test.
    if (const auto found = test_.find(key); found != test_.end()) return *found;
    return group_.at(key);
}

Bytes Vector::bytes(std::string_view name) const {
    // get_ref throws if the field is not a JSON string; bad hex becomes runtime_error prefixed
    // with the field's name.
    auto decoded = crypto::hex_decode(field(name).get_ref<const std::string&>());
    if (!decoded.ok()) throw std::runtime_error(std::string(name) + ": " + decoded.error());
    return std::move(decoded).value();
}

std::uint64_t Vector::number(std::string_view name) const {
    return field(name).get<std::uint64_t>();
}

Verdict judge(const Vector& vector, const std::optional<Bytes>& got, const Bytes& expected) {
    // A refusal (nullopt) passes unless the test is valid, so invalid and acceptable tests may
    // both be refused.
    if (!got) return vector.valid() ? Verdict::fail("refused a valid test") : Verdict::pass();
    // Any output at all for an invalid test fails, whatever its bytes; valid and acceptable tests
    // fall through and must equal expected.
    if (vector.invalid()) return Verdict::fail("accepted an invalid test, gave " + hex(*got));
    if (*got != expected) return Verdict::fail("gave " + hex(*got) + ", expected " + hex(expected));
    return Verdict::pass();
}

std::size_t Tally::counted() const {
    // With every test judged once, passed + failures + refusals equals the file's numberOfTests,
    // which the tests compare with declared.
    std::size_t total = passed + failures.size();
    for (const auto& [reason, count] : refused) total += count;
    return total;
}

// Example: "f.json: 10 tests, 7 passed, 3 refused (r: 3), 1 FAILED"; reasons appear in the map's
// sorted order, and the FAILED part appears only when failures exist.
std::string Tally::summary() const {
    std::ostringstream out;
    std::size_t refusals = 0;
    for (const auto& [reason, count] : refused) refusals += count;
    out << file << ": " << declared << " tests, " << passed << " passed, " << refusals
        << " refused";
    if (!refused.empty()) {
        out << " (";
        const char* separator = "";
        for (const auto& [reason, count] : refused) {
            out << separator << reason << ": " << count;
            separator = "; ";
        }
        out << ")";
    }
    if (!failures.empty()) out << ", " << failures.size() << " FAILED";
    return out.str();
}

Tally run_file(std::string_view name, const Runner& runner) {
    const Json& file = load(name);
    Tally tally;
    tally.file = std::string(name);
    tally.declared = file.at("numberOfTests").get<std::size_t>();
    for (const auto& group : file.at("testGroups")) {
        for (const auto& test : group.at("tests")) {
            // Vector only holds references; group and test live in load's cache for the whole
            // process.
            const Vector vector(group, test);
            Verdict verdict = Verdict::fail("not judged");
            try {
                verdict = runner(vector);
            } catch (const std::exception& e) {
                verdict = Verdict::fail(std::string("threw: ") + e.what());
            }
            switch (verdict.kind) {
                case Verdict::Kind::passed:
                    ++tally.passed;
                    break;
                case Verdict::Kind::refused:
                    ++tally.refused[verdict.note];
                    break;
                case Verdict::Kind::failed:
                    // The tcId is read again here; a test without one would throw out of run_file.
                    tally.failures.push_back("tcId " + std::to_string(vector.id()) + ": " +
                                             verdict.note);
                    break;
            }
        }
    }
    return tally;
}

}  // namespace keldorix::wycheproof
