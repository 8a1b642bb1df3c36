// Detached signatures of downloaded files: Ed25519 in libsodium's
// multi-part form (crypto_sign_init/update/final, the message hashed with
// SHA-512 as it is read), so a file of any size is checked without holding
// it in memory. A signature travels as the base64 text of its 64 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kw52 {

using Signature = std::array<uint8_t, 64>;
using PublicKey = std::array<uint8_t, 32>;

// Base64 (standard alphabet, padded; blanks and line breaks ignored) of
// exactly 64 or 32 bytes; nullopt for anything else.
std::optional<Signature> DecodeSignature(std::string_view base64);
std::optional<PublicKey> DecodePublicKey(std::string_view base64);

// Whether `signature` is the key's signature of the file's bytes. False too
// when the file cannot be read or libsodium cannot start.
bool VerifyFileSignature(const std::string& path, const Signature& signature, const PublicKey& key);

}  // namespace kw52
