// Signature checks against keys and signatures made by the real minisign tool.

#include <gtest/gtest.h>

#include <cstring>

#include "support/update_fixtures.h"
#include "updater/check.h"
#include "updater/minisign.h"
#include "updater/signature.h"

namespace quorvane::updater {
namespace {

using test::base64;

// On bad Base64 the failure is recorded and an empty string is returned, so the following size
// assertions stop the test.
std::string decode(std::string_view b64) {
  auto d = decode_base64(b64);
  EXPECT_TRUE(d) << b64;
  return d.value_or("");
}

// Splits on '\n' only, keeping any '\r'; a trailing newline adds no empty last line, e.g. "a\nb\n"
// gives {"a", "b"}, and text without one keeps its last piece.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return lines;
}

// Ends every line with '\n', so join_lines(lines_of(t)) returns t whenever t ends with a newline,
// as the minisign texts here do.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines)
    text += line + "\n";
  return text;
}

// Shares two key pairs across all tests in the suite; each pair lives in its own temporary
// directory, so a signature made with other_keys_ never matches keys_.
class Signatures : public ::testing::Test {
 protected:
  // The suite's key pairs are created once, before any test, and stay alive until
  // TearDownTestSuite.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    keys_ = new test::MinisignKeys(dir_->path());
    other_keys_dir_ = new test::TempDir();
    other_keys_ = new test::MinisignKeys(other_keys_dir_->path());
  }
  // Keys are deleted before the directories that hold their files.
  static void TearDownTestSuite() {
    delete keys_;
    delete other_keys_;
    delete dir_;
    delete other_keys_dir_;
  }

  // A small installer and its signature.
  std::string sign(std::string_view data, const std::string& comment, bool legacy,
                   const test::MinisignKeys* keys = nullptr) {
    // Every call overwrites the same installer.bin in dir_, including calls that sign with
    // other_keys_, so each signature covers only the latest data.
    auto file = dir_->path() / "installer.bin";
    test::write_file(file, data);
    return (keys ? keys : keys_)->sign(file, comment, legacy);
  }

  // The public key always comes from keys_; a test that wants a different key replaces pubkey
  // afterwards, as the key-byte test does.
  UpdateInfo info(std::string signature, std::string version = "1.4.0") {
    UpdateInfo i;
    i.pubkey = keys_->pubkey_setting();
    i.signature = std::move(signature);
    i.version = std::move(version);
    return i;
  }

  // A view over the string's own bytes, not a copy, so the string must outlive the span.
  static std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }

  static test::TempDir* dir_;
  static test::MinisignKeys* keys_;
  static test::TempDir* other_keys_dir_;
  static test::MinisignKeys* other_keys_;
};
test::TempDir* Signatures::dir_ = nullptr;
test::MinisignKeys* Signatures::keys_ = nullptr;
test::TempDir* Signatures::other_keys_dir_ = nullptr;
test::MinisignKeys* Signatures::other_keys_ = nullptr;

// The loop below flips each of its bytes in turn, so its length sets how many tampered
// verifications run.
const std::string INSTALLER = "MZ small installer for the tamper matrix, 48 b.";

// Covers both signing forms named in the trace, legacy "Ed" and prehashed "ED", and for each one
// flips every byte of the installer, the signature record, the trusted comment and the global
// signature, checking which message each flip produces.
TEST_F(Signatures, PrehashedAndLegacyVerifyAndTheTamperMatrixRejectsEveryByte) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    // The comment given to sign becomes the trusted comment, and its version field matches info's
    // default "1.4.0", so the untampered signature must verify.
    auto sig_b64 = sign(INSTALLER, "timestamp:1\tfile:installer.bin\tversion:1.4.0", legacy);
    ASSERT_TRUE(verify_update_signature(info(sig_b64), bytes(INSTALLER)));

    // Every byte of the installer.
    for (std::size_t i = 0; i < INSTALLER.size(); ++i) {
      std::string tampered = INSTALLER;
      // XOR with 0x01 flips the lowest bit, so the tampered copy differs from the signed data in
      // exactly one bit.
      tampered[i] ^= 0x01;
      auto r = verify_update_signature(info(sig_b64), bytes(tampered));
      ASSERT_FALSE(r) << "installer byte " << i;
      EXPECT_EQ(r.error().message, MINISIGN_VERIFICATION_FAILED);
    }

    // The signature text decodes to four lines: an untrusted comment, the Base64 record, the
    // trusted comment, and the Base64 global signature.
    auto lines = lines_of(decode(sig_b64));
    ASSERT_GE(lines.size(), 4u);
    std::string record = decode(lines[1]);
    std::string global = decode(lines[3]);
    // 74 bytes are 2 of algorithm, 8 of key id and a 64-byte signature; the global signature is
    // another 64 bytes.
    ASSERT_EQ(record.size(), 74u);
    ASSERT_EQ(global.size(), 64u);

    // Every byte of the signature record: algorithm, key id, signature.
    for (std::size_t i = 0; i < record.size(); ++i) {
      auto changed = lines;
      std::string r2 = record;
      r2[i] ^= 0x01;
      changed[1] = base64(r2);
      auto r = verify_update_signature(info(base64(join_lines(changed))), bytes(INSTALLER));
      ASSERT_FALSE(r) << "record byte " << i;
      // The two algorithm bytes are only required to fail; bytes 2 to 9 alter the key id and
      // report the other-key message, and later bytes alter the signature itself.
      if (i >= 2) {
        EXPECT_EQ(r.error().message, i < 10 ? MINISIGN_OTHER_KEY : MINISIGN_VERIFICATION_FAILED)
            << "record byte " << i;
      }
    }
    // Every byte of the trusted comment (after the prefix).
    for (std::size_t i = 17; i < lines[2].size(); ++i) {
      // The loop starts at 17, the length of "trusted comment: ", so only the signed text after
      // that prefix is changed; the global signature covers it.
      auto changed = lines;
      changed[2][i] ^= 0x01;
      auto r = verify_update_signature(info(base64(join_lines(changed))), bytes(INSTALLER));
      ASSERT_FALSE(r) << "trusted comment byte " << i;
      EXPECT_EQ(r.error().message, MINISIGN_VERIFICATION_FAILED);
    }
    // Every byte of the global signature.
    for (std::size_t i = 0; i < global.size(); ++i) {
      auto changed = lines;
      std::string g2 = global;
      g2[i] ^= 0x01;
      changed[3] = base64(g2);
      auto r = verify_update_signature(info(base64(join_lines(changed))), bytes(INSTALLER));
      ASSERT_FALSE(r) << "global signature byte " << i;
      EXPECT_EQ(r.error().message, MINISIGN_VERIFICATION_FAILED);
    }
  }
}

// Flips bytes 2 to 41 of the public key record, leaving the two algorithm bytes alone; 42 bytes
// are 2 of algorithm, 8 of key id and a 32-byte key.
TEST_F(Signatures, EveryByteOfThePublicKeyIdAndKeyMatters) {
  auto sig_b64 = sign(INSTALLER, "timestamp:1", false);
  auto lines = lines_of(decode(keys_->pubkey_setting()));
  std::string record = decode(lines[1]);
  ASSERT_EQ(record.size(), 42u);
  for (std::size_t i = 2; i < record.size(); ++i) {
    auto changed = lines;
    std::string r2 = record;
    r2[i] ^= 0x01;
    changed[1] = base64(r2);
    auto i2 = info(sig_b64);
    i2.pubkey = base64(join_lines(changed));
    auto r = verify_update_signature(i2, bytes(INSTALLER));
    ASSERT_FALSE(r) << "key byte " << i;
    // A changed id no longer matches the signature's id and is reported as another key; a changed
    // key byte keeps the id and fails verification.
    EXPECT_EQ(r.error().message, i < 10 ? MINISIGN_OTHER_KEY : MINISIGN_VERIFICATION_FAILED)
        << "key byte " << i;
  }
}

// Signed by the second key pair but checked against keys_, so the failure must name the key rather
// than report a bad signature.
TEST_F(Signatures, AnotherKeysSignatureNamesTheKey) {
  auto sig_b64 = sign(INSTALLER, "timestamp:1", false, other_keys_);
  auto r = verify_update_signature(info(sig_b64), bytes(INSTALLER));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, MINISIGN_OTHER_KEY);
}

// The version comes from the first "version:" field of the trusted comment: a leading v still
// matches, and the message quotes it as written. Text that is not a semantic version must match
// exactly, build metadata counts, and require_signed_version refuses only a missing field.
TEST_F(Signatures, SignedVersionRule) {
  const std::string mismatch =
      "The update was signed for version v1.4.0 but the update endpoint announced version 1.4.1. "
      "The endpoint response may have been tampered with to force installing a different release.";
  const std::string missing =
      "The update signature does not specify the version it was signed for, which "
      "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
      "`requireSignedVersion`.";
  struct Case {
    const char* comment;
    const char* announced;
    bool require;
    std::string error;  // empty: accepted
  } cases[] = {
      {"timestamp:1700000000\tfile:installer.exe\tversion:v1.4.0", "1.4.0", false, ""},
      {"timestamp:1700000000\tfile:installer.exe\tversion:v1.4.0", "1.4.0", true, ""},
      {"timestamp:1700000000\tfile:installer.exe\tversion:v1.4.0", "1.4.1", false, mismatch},
      {"timestamp:1700000000\tfile:installer.exe", "1.4.0", false, ""},
      {"timestamp:1700000000\tfile:installer.exe", "1.4.0", true, missing},
      // The first version field counts; "xversion:" is not one.
      {"xversion:9.9.9\tversion:1.4.0\tversion:2.0.0", "1.4.0", true, ""},
      // Not semantic versions: compared as they stand.
      {"version:nightly-7", "nightly-7", true, ""},
      {"version:nightly-7", "nightly-8", false,
       "The update was signed for version nightly-7 but the update endpoint announced version "
       "nightly-8. The endpoint response may have been tampered with to force installing a "
       "different release."},
      // Build metadata takes part in equality.
      {"version:1.4.0+2", "1.4.0", false,
       "The update was signed for version 1.4.0+2 but the update endpoint announced version "
       "1.4.0. The endpoint response may have been tampered with to force installing a different "
       "release."},
  };
  for (const auto& c : cases) {
    // Each case signs the installer again, with its own trusted comment, before checking it
    // against that case's announced version.
    auto i = info(sign(INSTALLER, c.comment, false), c.announced);
    i.require_signed_version = c.require;
    auto r = verify_update_signature(i, bytes(INSTALLER));
    std::string outcome = r ? std::string() : r.error().message;
    EXPECT_EQ(outcome, c.error) << c.comment << " / " << c.announced;
  }
}

// The parser must accept CRLF line ends and an upper-case key algorithm, and refuse wrong line
// counts, a missing trusted comment prefix, records of the wrong length, unknown algorithms, a 4
// MiB trusted comment and Base64 without padding.
TEST_F(Signatures, TextsAreReadStrictly) {
  auto sig_b64 = sign(INSTALLER, "timestamp:1", false);
  auto sig_lines = lines_of(decode(sig_b64));
  auto key_lines = lines_of(decode(keys_->pubkey_setting()));
  const std::string invalid(MINISIGN_INVALID_ENCODING);
  const std::string unsupported(MINISIGN_UNSUPPORTED_ALGORITHM);

  // Re-encodes edited lines in the same shape that lines_of produced from the real signature.
  auto with_sig = [&](std::vector<std::string> lines) { return base64(join_lines(lines)); };
  auto record = decode(sig_lines[1]);
  auto key_record = decode(key_lines[1]);

  struct Case {
    const char* name;
    std::string pubkey;
    std::string signature;
    std::string error;  // empty: accepted; "*": any error
  } cases[] = {
      {"CRLF line ends", keys_->pubkey_setting(),
       [&] {
         // Rebuilds the signature with "\r\n" after every line; this case expects acceptance.
         std::string crlf;
         for (auto& l : sig_lines)
           crlf += l + "\r\n";
         return base64(crlf);
       }(),
       ""},
      {"three lines", keys_->pubkey_setting(), with_sig({sig_lines[0], sig_lines[1], sig_lines[2]}),
       invalid},
      {"no trusted comment prefix", keys_->pubkey_setting(),
       with_sig({sig_lines[0], sig_lines[1], "comment: timestamp:1", sig_lines[3]}), invalid},
      {"record one byte long", keys_->pubkey_setting(),
       with_sig({sig_lines[0], base64(record + "x"), sig_lines[2], sig_lines[3]}), invalid},
      {"record one byte short", keys_->pubkey_setting(),
       with_sig({sig_lines[0], base64(record.substr(1)), sig_lines[2], sig_lines[3]}), invalid},
      {"record not Base64", keys_->pubkey_setting(),
       with_sig({sig_lines[0], sig_lines[1] + "!", sig_lines[2], sig_lines[3]}), invalid},
      {"global signature short", keys_->pubkey_setting(),
       with_sig({sig_lines[0], sig_lines[1], sig_lines[2], base64(std::string(63, 'a'))}), invalid},
      {"unknown algorithm", keys_->pubkey_setting(),
       with_sig({sig_lines[0], base64("Ex" + record.substr(2)), sig_lines[2], sig_lines[3]}),
       unsupported},
      {"multi-megabyte trusted comment", keys_->pubkey_setting(),
       with_sig({sig_lines[0], sig_lines[1], "trusted comment: " + std::string(4 << 20, 'a'),
                 sig_lines[3]}),
       invalid},
      {"signature text not Base64", keys_->pubkey_setting(), "not base64!", "*"},
      {"key text not Base64", "not base64!", sig_b64, "*"},
      {"key with one line", base64(key_lines[0] + "\n"), sig_b64, invalid},
      {"key record short", base64(key_lines[0] + "\n" + base64(key_record.substr(1)) + "\n"),
       sig_b64, invalid},
      {"key algorithm unknown",
       base64(key_lines[0] + "\n" + base64("Xd" + key_record.substr(2)) + "\n"), sig_b64,
       unsupported},
      {"key algorithm in upper case",
       base64(key_lines[0] + "\n" + base64("ED" + key_record.substr(2)) + "\n"), sig_b64, ""},
      {"Base64 without padding", keys_->pubkey_setting(),
       [&] {
         // Appends a newline while the length is a multiple of 3; e.g. 300 bytes become 301, so
         // the Base64 ends in "==", and cutting at the first '=' leaves valid but unpadded text.
         std::string text = decode(sig_b64);
         while (text.size() % 3 == 0)
           text += "\n";
         std::string padded = base64(text);
         return padded.substr(0, padded.find('='));
       }(),
       "*"},
  };
  for (const auto& c : cases) {
    UpdateInfo i;
    i.pubkey = c.pubkey;
    i.signature = c.signature;
    i.version = "1.4.0";
    auto r = verify_update_signature(i, bytes(INSTALLER));
    std::string outcome = r ? std::string() : r.error().message;
    // For "*" cases only failure is required, since the message for an outer text that is not
    // Base64 is not pinned here.
    if (c.error == "*") {
      EXPECT_FALSE(r) << c.name;
    } else {
      EXPECT_EQ(outcome, c.error) << c.name;
    }
  }
}

TEST_F(Signatures, SignatureThatIsNotTextIsQuotedInTheMessage) {
  // The second line holds bytes that are not valid text, so the message must quote the whole
  // signature setting, mention Base64 and refer to the signature file.
  std::string sig = base64("untrusted comment: x\n\xff\xfe\n");
  UpdateInfo i = info(sig);
  auto r = verify_update_signature(i, bytes(INSTALLER));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("\"" + sig + "\""), std::string::npos) << r.error().message;
  EXPECT_NE(r.error().message.find("Base64"), std::string::npos);
  EXPECT_NE(r.error().message.find("signature file"), std::string::npos);
}

// 5 << 20 is 5 MiB, so both signing forms are tested on input well beyond one read buffer.
TEST_F(Signatures, InstallersOfSeveralMegabytesInBothForms) {
  std::string big(5 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 2654435761u >> 24);
  for (bool legacy : {false, true}) {
    auto sig = sign(big, "timestamp:1", legacy);
    EXPECT_TRUE(verify_update_signature(info(sig), bytes(big))) << legacy;
    // Flips one bit halfway through, which must fail, then restores it so the next form signs and
    // checks the original data.
    big[big.size() / 2] ^= 0x40;
    EXPECT_FALSE(verify_update_signature(info(sig), bytes(big))) << legacy;
    big[big.size() / 2] ^= 0x40;
  }
}

}  // namespace
}  // namespace quorvane::updater
