/*
 * Reads minisign public keys and signatures, either as their text files or as Base64 of those
 * files, and checks update data against them with libsodium. A package check has three steps. It
 * first compares the key ids and requires the prehashed form. It then hashes the file with
 * BLAKE2b-512 and checks the Ed25519 signature over that hash. Last, it checks the global
 * signature, which binds the trusted comment to that signature. verify_minisign_trusted_comment
 * runs only the first and last steps, so it covers the comment but not any file contents.
 */
#include "platform/updater/minisign.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace penwick::platform {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// sodium_init returns a negative number only on failure; with no working library nothing could be
// verified, so the process ends instead.
void ensure_sodium() {
  // Safe to call more than once and from several threads.
  if (sodium_init() < 0) std::abort();
}

// Makes room for text.size()/4*3 bytes plus slack; for example, 56 characters leave room for 45
// bytes. The whole text must decode, so trailing whitespace or any other character makes it
// invalid.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  ensure_sodium();
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// Splits into lines, accepting "\n" or "\r\n" and a missing final newline.
std::vector<std::string_view> lines_of(std::string_view text) {
  // Empty text gives no lines, and a final newline adds no empty line: "a\n" gives ["a"], while
  // "a\n\n" gives ["a", ""].
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Copies exactly N bytes, so each caller must first check that the source holds them, which the
// size tests at 845 and 866 do.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, const std::uint8_t* source) {
  std::memcpy(target.data(), source, N);
}

// The signed message is the signature bytes followed by the trusted comment without its prefix. A
// comment changed after signing therefore fails here even when the file's signature is good.
Status verify_global_signature(const MinisignPublicKey& key, const MinisignSignature& signature) {
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) !=
      0) {
    return Error{"The update signature's trusted comment does not match its global signature."};
  }
  return {};
}

// A key id mismatch is reported before the legacy form, so a package signed with another key names
// both ids.
Status check_key_id(const MinisignPublicKey& key, const MinisignSignature& signature) {
  if (signature.key_id != key.key_id) {
    return Error{"The update package is signed with another key (key id " + key_id_text(signature.key_id) +
                 ", expected " + key_id_text(key.key_id) + ")."};
  }
  if (!signature.prehashed) {
    return Error{
        "The update signature is in minisign's legacy form, which Quillnest no longer accepts; the release "
        "must be signed again."};
  }
  return {};
}

}  // namespace

// The key id's bytes are written in reverse order as upper-case hex, two digits each; for example,
// bytes {0x1A, 0x2B} give "2B1A".
std::string key_id_text(const MinisignKeyId& key_id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Minisign prints the id as a little-endian number.
  for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) {
    text += kHex[*byte >> 4];
    text += kHex[*byte & 0xF];
  }
  return text;
}

Result<MinisignPublicKey> read_minisign_public_key(std::string_view file_text) {
  const Error invalid{"The update public key is not a minisign public key."};
  const auto lines = lines_of(file_text);
  // The file must have exactly two lines, an untrusted comment and the Base64 key, so an extra
  // blank line makes it invalid.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return invalid;
  const auto bytes = decode_base64(lines[1]);
  // The 42 decoded bytes hold "Ed", then the key id from offset 2, then the key from offset 10 to
  // the end.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return invalid;
  MinisignPublicKey key;
  copy_into(key.key_id, bytes->data() + 2);
  copy_into(key.key, bytes->data() + 10);
  return key;
}

// Used when the whole key file is stored as one Base64 string; the decoded text is then parsed as
// a key file.
Result<MinisignPublicKey> read_minisign_public_key_base64(std::string_view base64_text) {
  const auto file = decode_base64(base64_text);
  if (!file) return Error{"The update public key is not Base64 text."};
  return read_minisign_public_key(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<MinisignSignature> read_minisign_signature(std::string_view file_text) {
  const Error invalid{"The update signature is not a minisign signature."};
  const auto lines = lines_of(file_text);
  // The four lines are: untrusted comment, Base64 signature, trusted comment, Base64 global
  // signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return invalid;
  }
  const auto bytes = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  if (!bytes || bytes->size() != 74 || !global || global->size() != 64) return invalid;
  MinisignSignature signature;
  // "ED" marks a signature over a BLAKE2b hash of the file. "Ed" is parsed too but stays
  // non-prehashed, so check_key_id refuses it later with its own message.
  const std::string_view algorithm(reinterpret_cast<const char*>(bytes->data()), 2);
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm != "Ed") {
    return Error{"The update signature uses an algorithm this version does not know."};
  }
  copy_into(signature.key_id, bytes->data() + 2);
  copy_into(signature.signature, bytes->data() + 10);
  // Only the text after the prefix is kept, because those are the bytes the global signature
  // covers.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_into(signature.global_signature, global->data());
  return signature;
}

Result<MinisignSignature> read_minisign_signature_base64(std::string_view base64_text) {
  const auto file = decode_base64(base64_text);
  if (!file) return Error{"The update signature is not Base64 text."};
  return read_minisign_signature(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Status verify_minisign_trusted_comment(const MinisignPublicKey& key, const MinisignSignature& signature) {
  ensure_sodium();
  if (auto status = check_key_id(key, signature); !status.ok()) return status;
  return verify_global_signature(key, signature);
}

// Reads with pread from offset 0 in 64 KiB blocks, so the whole file is hashed whatever the
// descriptor's offset, and that offset is left unchanged.
Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature, int fd) {
  ensure_sodium();
  if (auto status = check_key_id(key, signature); !status.ok()) return status;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<std::uint8_t> buffer(1 << 16);
  off_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error{std::string("Could not read the downloaded update package: ") + std::strerror(errno)};
    }
    if (got == 0) break;
    offset += got;
    crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(got));
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  // The file's signature is checked first, then the global one; both must succeed.
  if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data()) != 0) {
    return Error{"The update package's signature does not match its contents."};
  }
  return verify_global_signature(key, signature);
}

}  // namespace penwick::platform
