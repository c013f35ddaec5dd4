/*
 * Reads minisign public-key and signature texts and verifies data against them with libsodium.
 * Each text arrives as the Base64 of a whole file. decode_base64 turns it into text, split_lines
 * cuts it into lines, and decode_record pulls the fixed-size binary record out of its line; fields
 * are then copied out at fixed offsets. verify_minisign takes a key and signature already read and
 * checks the key id, the data signature and the global signature in that order, stopping at the
 * first mismatch.
 */
#include "updater/minisign.h"

#include <cstring>
#include <optional>
#include <vector>

#include <sodium.h>

#include "url/url.h"

namespace quorvane::updater {
namespace {

// Limits that keep hostile texts cheap: minisign itself writes comments of at most 1 KiB, so a
// line longer than this, or a text larger than this many lines of it, is not a signature file.
constexpr std::size_t MAX_LINE_BYTES = 8192;
constexpr std::size_t MAX_TEXT_BYTES = 8 * MAX_LINE_BYTES;

Error invalid_encoding() {
  return Error(ErrorKind::Signature, std::string(MINISIGN_INVALID_ENCODING));
}

// The static is set on the first call only. sodium_init returns 0 when it initialises and 1 when
// already initialised, so any non-negative result means usable, and a failure is remembered for
// every later call.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Splits into lines at "\n"; a "\r" before it is tolerated and dropped. nullopt when a line is
// longer than MAX_LINE_BYTES.
std::optional<std::vector<std::string_view>> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The loop also runs when start equals the size, so a text ending in "\n" yields a final empty
  // line and an empty text yields one empty line: "a\r\nb\n" gives "a", "b", "".
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == text.npos ? text.npos : end - start);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.size() > MAX_LINE_BYTES)
      return std::nullopt;
    lines.push_back(line);
    if (end == text.npos)
      break;
    start = end + 1;
  }
  return lines;
}

// Decodes a Base64 record line that must give exactly `size` bytes.
template <std::size_t N>
bool decode_record(std::string_view line, std::array<std::uint8_t, N>& out) {
  auto decoded = decode_base64(line);
  if (!decoded || decoded->size() != N)
    return false;
  std::memcpy(out.data(), decoded->data(), N);
  return true;
}

}  // namespace

Expected<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready())
    return fail(ErrorKind::Signature, "the cryptography library could not be initialised");
  // Three bytes per four characters plus slack: a 12-character text gets a 12-byte buffer, more
  // than the 9 bytes it can decode to.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t out_len = 0;
  const char* end = nullptr;
  // No ignore set is passed, so white space or any stray character stops decoding at that byte;
  // the comparison of end with the text's end then refuses any text not consumed to its last byte,
  // whatever rc says.
  int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                             text.size(), nullptr, &out_len, &end, sodium_base64_VARIANT_ORIGINAL);
  if (rc != 0 || end != text.data() + text.size())
    return fail(ErrorKind::Signature,
                "Invalid Base64 text: it is not standard Base64 with padding (at byte " +
                    std::to_string(end ? end - text.data() : 0) + ")");
  out.resize(out_len);
  return out;
}

Expected<MinisignPublicKey> read_public_key(std::string_view base64_text) {
  if (base64_text.size() > MAX_TEXT_BYTES)
    return std::unexpected(invalid_encoding());
  auto text = decode_base64(base64_text);
  if (!text)
    return std::unexpected(text.error());
  if (!url::utf8_is_valid(*text))
    return std::unexpected(invalid_encoding());
  auto lines = split_lines(*text);
  if (!lines || lines->size() < 2)
    return std::unexpected(invalid_encoding());
  std::array<std::uint8_t, 42> record{};
  if (!decode_record((*lines)[1], record))
    return std::unexpected(invalid_encoding());
  // The record opens with two algorithm bytes, and "Ed" and "ED" are both accepted for a key;
  // bytes 2 to 9 are the key id and 10 to 41 the Ed25519 key, 2 + 8 + 32 = 42.
  if (record[0] != 'E' || (record[1] != 'd' && record[1] != 'D'))
    return fail(ErrorKind::Signature, std::string(MINISIGN_UNSUPPORTED_ALGORITHM));
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), record.data() + 2, 8);
  std::memcpy(key.key.data(), record.data() + 10, 32);
  return key;
}

Expected<MinisignSignature> read_signature(std::string_view base64_text) {
  if (base64_text.size() > MAX_TEXT_BYTES)
    return std::unexpected(invalid_encoding());
  auto text = decode_base64(base64_text);
  if (!text)
    return std::unexpected(text.error());
  if (!url::utf8_is_valid(*text))
    return fail(ErrorKind::Signature,
                "failed to decode the update signature \"" + std::string(base64_text) +
                    "\" as text: check that it is valid Base64 and that it is the contents of the "
                    "signature file made when the installer was signed, as a string");
  auto lines = split_lines(*text);
  if (!lines || lines->size() < 4)
    return std::unexpected(invalid_encoding());
  std::array<std::uint8_t, 74> record{};
  if (!decode_record((*lines)[1], record))
    return std::unexpected(invalid_encoding());
  constexpr std::string_view prefix = "trusted comment: ";
  std::string_view comment_line = (*lines)[2];
  if (!comment_line.starts_with(prefix))
    return std::unexpected(invalid_encoding());
  MinisignSignature sig;
  if (!decode_record((*lines)[3], sig.global_signature))
    return std::unexpected(invalid_encoding());
  // The algorithm is checked only after every line has parsed, so a text with a bad
  // global-signature line reports invalid encoding even when its algorithm is unsupported. The
  // record is 2 algorithm bytes, 8 of key id and 64 of signature.
  if (record[0] != 'E' || (record[1] != 'd' && record[1] != 'D'))
    return fail(ErrorKind::Signature, std::string(MINISIGN_UNSUPPORTED_ALGORITHM));
  sig.prehashed = record[1] == 'D';
  std::memcpy(sig.key_id.data(), record.data() + 2, 8);
  std::memcpy(sig.signature.data(), record.data() + 10, 64);
  sig.trusted_comment = std::string(comment_line.substr(prefix.size()));
  return sig;
}

Expected<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                               std::span<const std::uint8_t> data) {
  if (!sodium_ready())
    return fail(ErrorKind::Signature, "the cryptography library could not be initialised");
  if (key.key_id != signature.key_id)
    return fail(ErrorKind::Signature, std::string(MINISIGN_OTHER_KEY));
  int rc;
  if (signature.prehashed) {
    // No key is passed and the length is crypto_generichash_BYTES_MAX, so a prehashed signature is
    // checked over the unkeyed 64-byte BLAKE2b digest.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, digest.size());
    // Fed in slices so that an installer of any size goes through the 64-bit length API.
    constexpr std::size_t slice = std::size_t{1} << 30;
    // A 2.5 GiB installer is fed as 1 GiB, 1 GiB and 0.5 GiB; empty data makes no update call and
    // hashes the empty input.
    for (std::size_t at = 0; at < data.size(); at += slice)
      crypto_generichash_update(&state, data.data() + at, std::min(slice, data.size() - at));
    crypto_generichash_final(&state, digest.data(), digest.size());
    rc = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                     key.key.data());
  } else {
    rc = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(),
                                     key.key.data());
  }
  if (rc != 0)
    return fail(ErrorKind::Signature, std::string(MINISIGN_VERIFICATION_FAILED));
  // The global signature covers the 64 signature bytes followed by the trusted comment, so it
  // binds the comment, and any version field in it, to this signature; both checks must pass.
  std::vector<std::uint8_t> global;
  global.reserve(signature.signature.size() + signature.trusted_comment.size());
  global.insert(global.end(), signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return fail(ErrorKind::Signature, std::string(MINISIGN_VERIFICATION_FAILED));
  return {};
}

std::optional<std::string_view> signed_version_field(std::string_view trusted_comment) {
  std::size_t start = 0;
  // Fields are split on tabs, and the loop includes start == size so that a trailing tab yields a
  // final empty field. For "timestamp:1\tversion:v1.2" the result is "v1.2", a view into the
  // argument that the caller must keep alive.
  while (start <= trusted_comment.size()) {
    std::size_t tab = trusted_comment.find('\t', start);
    std::string_view field = trusted_comment.substr(
        start, tab == trusted_comment.npos ? trusted_comment.npos : tab - start);
    if (field.starts_with("version:"))
      return field.substr(8);
    if (tab == trusted_comment.npos)
      break;
    start = tab + 1;
  }
  return std::nullopt;
}

}  // namespace quorvane::updater
