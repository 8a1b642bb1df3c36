/*
 * Decodes base64 keys and signatures into fixed-size arrays, and checks a file's Ed25519 signature
 * by feeding the file through libsodium's multi-part state in 64 KiB reads. Each entry point calls
 * sodium_init first, which may be called repeatedly.
 */
#include "net/signature.h"

#include <sodium.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kw52 {

namespace {

template <std::size_t N>
std::optional<std::array<uint8_t, N>> DecodeExactly(std::string_view base64) {
    // sodium_init returns 1 when already started, so only a negative result fails.
    if (sodium_init() < 0) return std::nullopt;
    // One byte of room beyond N tells a longer text from an exact one.
    uint8_t out[N + 1];
    std::size_t length = 0;
    const char* end = nullptr;
    // A text decoding to more than N + 1 bytes fails here; one of exactly N + 1 passes but fails
    // the length check below.
    if (sodium_base642bin(out, sizeof out, base64.data(), base64.size(), " \t\r\n", &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // Decoding must reach the end of the text, so trailing characters that stopped it are
    // rejected.
    if (end != base64.data() + base64.size() || length != N) return std::nullopt;
    std::array<uint8_t, N> result;
    std::copy(out, out + N, result.begin());
    return result;
}

}  // namespace

std::optional<Signature> DecodeSignature(std::string_view base64) { return DecodeExactly<64>(base64); }

std::optional<PublicKey> DecodePublicKey(std::string_view base64) { return DecodeExactly<32>(base64); }

bool VerifyFileSignature(const std::string& path, const Signature& signature, const PublicKey& key) {
    if (sodium_init() < 0) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    crypto_sign_state state;
    crypto_sign_init(&state);
    uint8_t buffer[64 * 1024];
    bool readOk = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is retried, any other error fails the check, and 0 ends the file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readOk = false;
        if (n <= 0) break;
        crypto_sign_update(&state, buffer, static_cast<unsigned long long>(n));
    }
    ::close(fd);
    if (!readOk) return false;
    return crypto_sign_final_verify(&state, signature.data(), key.data()) == 0;
}

}  // namespace kw52
