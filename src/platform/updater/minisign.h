// Minisign public keys and signatures, verified with libsodium: the Ed25519
// signature of the file's BLAKE2b-512 hash (the prehashed form "ED"), made by
// the key with the expected key id, and the global signature that binds the
// trusted comment to it. The legacy form "Ed", which signs the whole file and
// so needs it in memory, is read but never accepted.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace penwick::platform {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it (16 upper-case hex digits).
std::string key_id_text(const MinisignKeyId& key_id);

// Reads a public key file: a comment line, then the key line.
Result<MinisignPublicKey> read_minisign_public_key(std::string_view file_text);
// Reads the Base64 text of a public key file, as the build settings hold it.
Result<MinisignPublicKey> read_minisign_public_key_base64(std::string_view base64_text);

// Reads a .minisig file: untrusted comment, signature, trusted comment,
// global signature.
Result<MinisignSignature> read_minisign_signature(std::string_view file_text);
// Reads the Base64 text of a .minisig file, as release manifests carry it.
Result<MinisignSignature> read_minisign_signature_base64(std::string_view base64_text);

// What can be verified without the signed file: the key id, the prehashed
// form and the global signature, which makes the trusted comment one the
// key's owner wrote. Fails with one line naming the first check that failed.
Status verify_minisign_trusted_comment(const MinisignPublicKey& key, const MinisignSignature& signature);

// Verifies `signature` for the contents of the open file `fd` (read from its
// start with pread, a piece at a time; the file offset is left alone). Checks,
// in order: the key id, the prehashed form, the signature of the contents, the
// global signature over the trusted comment. Fails with one line naming the
// first check that failed.
Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature, int fd);

}  // namespace penwick::platform
