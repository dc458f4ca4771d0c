/*
 * Stores an identity's two secrets as a three-line text file and reads them back.
 * identity_file_text and parse_identity_file convert between IdentitySecrets and that text,
 * keeping it in SecretBytes. create_identity_file draws fresh secrets, writes the text to a new
 * file and syncs it. read_identity_file checks the file's type, permissions and size before
 * passing its bytes to the parser. Each system-call failure goes through failed, which reads
 * errno, so it is called before anything that could change errno.
 */
#include "identity_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "crypto/hex.hpp"

namespace keldorix::peer {
namespace {

constexpr std::string_view kHeader = "keldorix-peer identity 1";
constexpr std::string_view kScalarField = "p256-private-key: ";
constexpr std::string_view kSeedField = "ml-kem-768-seed: ";
// Far more than the format takes; a bigger file is not ours.
constexpr std::size_t kMaxFileBytes = 4096;

crypto::Rejection failed(const std::string& what, const std::string& path) {
    return {what + " " + path + ": " + std::strerror(errno)};
}

// Closes the descriptor whatever happens.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

void append(crypto::SecretBytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

// Writes each byte as two lowercase hex digits, high nibble first, so 0xA7 becomes 'a' then '7'.
void append_hex(crypto::SecretBytes& out, std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    for (const auto b : bytes) {
        out.push_back(static_cast<std::uint8_t>(digits[b >> 4]));
        out.push_back(static_cast<std::uint8_t>(digits[b & 15]));
    }
}

// The value of the line that starts with `field`, decoded into `out`.
template <std::size_t N>
bool read_field(std::string_view line, std::string_view field, std::array<std::uint8_t, N>& out) {
    // A line that starts with the field name but holds bad hex or the wrong number of bytes also
    // returns false, so parse_identity_file refuses it as an unexpected line.
    if (!line.starts_with(field)) return false;
    const auto decoded = crypto::hex_decode_secret(line.substr(field.size()));
    if (!decoded.ok() || decoded.value().size() != N) return false;
    std::copy(decoded.value().begin(), decoded.value().end(), out.begin());
    return true;
}

}  // namespace

crypto::SecretBytes identity_file_text(const IdentitySecrets& secrets) {
    crypto::SecretBytes text;
    // With 64 and 128 hex digits the text comes to 254 bytes, so this single reservation holds it
    // without growing.
    text.reserve(256);
    append(text, kHeader);
    append(text, "\n");
    append(text, kScalarField);
    append_hex(text, secrets.scalar.value);
    append(text, "\n");
    append(text, kSeedField);
    append_hex(text, secrets.mlkem_seed.value);
    append(text, "\n");
    return text;
}

crypto::Result<IdentitySecrets> parse_identity_file(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    IdentitySecrets secrets;
    bool header = false, scalar = false, seed = false;
    std::size_t at = 0;
    while (at < text.size()) {
        // find gives npos for a last line without a line break; min turns that into the end of the
        // text, and at then passes the end, which stops the loop.
        const auto end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) continue;
        // Lines may come in any order, and a repeated line is accepted with the last value
        // winning.
        if (line == kHeader) {
            header = true;
        } else if (read_field(line, kScalarField, secrets.scalar.value)) {
            scalar = true;
        } else if (read_field(line, kSeedField, secrets.mlkem_seed.value)) {
            seed = true;
        } else {
            return crypto::Rejection{"unexpected line in the identity file"};
        }
    }
    if (!header) return crypto::Rejection{"not a keldorix-peer identity file"};
    if (!scalar || !seed) return crypto::Rejection{"the identity file lacks a key"};
    // make_identity's result serves here only as a test that the scalar gives a valid P-256 key.
    if (!make_identity(secrets))
        return crypto::Rejection{"the identity file's P-256 key is out of range"};
    return secrets;
}

crypto::Result<IdentitySecrets> create_identity_file(const std::string& path,
                                                     const RandomSource& random) {
    IdentitySecrets secrets = new_identity_secrets(random);
    const auto text = identity_file_text(secrets);
    // O_EXCL makes the open fail with EEXIST when the path already exists, so an existing identity
    // is never replaced.
    Descriptor file{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (file.fd < 0) {
        if (errno == EEXIST) return crypto::Rejection{path + " exists already; not overwriting it"};
        return failed("cannot create", path);
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const auto n = ::write(file.fd, text.data() + written, text.size() - written);
        // An interrupted write is retried; a write of zero bytes counts as a failure so that the
        // loop cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The error is built before unlink, which could change errno; the partial file is
            // removed so that a later run can create it again.
            const auto error = failed("cannot write", path);
            ::unlink(path.c_str());
            return error;
        }
        written += static_cast<std::size_t>(n);
    }
    // Secrets are returned only once the file is on disk; if the sync fails, the file is removed
    // and the identity discarded.
    if (::fsync(file.fd) != 0) {
        const auto error = failed("cannot write", path);
        ::unlink(path.c_str());
        return error;
    }
    return secrets;
}

crypto::Result<IdentitySecrets> read_identity_file(const std::string& path) {
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return failed("cannot open", path);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return failed("cannot read", path);
    if (!S_ISREG(info.st_mode)) return crypto::Rejection{path + " is not a regular file"};
    // Any group or other permission bit refuses the file; mode 0644, for example, is reported as
    // "(mode 0644)".
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return crypto::Rejection{path + " may be read or changed by others (mode " + mode +
                                 "); run chmod 600 on it"};
    }
    if (static_cast<std::size_t>(info.st_size) > kMaxFileBytes) {
        return crypto::Rejection{path + " is not a keldorix-peer identity file"};
    }
    // One byte beyond the limit lets the loop notice a file that grew past kMaxFileBytes after
    // fstat; while size is at most kMaxFileBytes, room for another read remains.
    crypto::SecretBytes text(kMaxFileBytes + 1);
    std::size_t size = 0;
    for (;;) {
        const auto n = ::read(file.fd, text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed("cannot read", path);
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
        if (size > kMaxFileBytes)
            return crypto::Rejection{path + " is not a keldorix-peer identity file"};
    }
    auto secrets = parse_identity_file(std::span(text).first(size));
    if (!secrets.ok()) return crypto::Rejection{path + ": " + secrets.error()};
    return secrets;
}

}  // namespace keldorix::peer
