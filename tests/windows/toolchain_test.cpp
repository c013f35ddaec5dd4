// The cross toolchain and the cross-built libraries work for real under Wine: standard threads and
// locks (the posix-thread compiler), exceptions through the static C++ library (the JSON reader
// throws), libsodium's Ed25519 and Base64, and zlib.
#include <gtest/gtest.h>
#include <sodium.h>
#include <zlib.h>

#include <expected>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

TEST(Toolchain, StandardThreadsAndLocks) {
  std::mutex mutex;
  int counter = 0;
  std::vector<std::thread> threads;
  // Four threads of 10000 locked increments each must total 40000; a lost update would leave the
  // counter short.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        std::lock_guard lock(mutex);
        ++counter;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(counter, 40000);
}

TEST(Toolchain, ExceptionsCrossTheStaticRuntime) {
  auto parse = [](const std::string& text) -> std::expected<nlohmann::json, std::string> {
    // The reader's exception is turned into an unexpected value holding its text, so the test sees
    // that the throw was caught across the static runtime.
    try {
      return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(e.what());
    }
  };
  EXPECT_EQ(parse(R"({"a": [1, 2]})")->at("a").size(), 2u);
  // A truncated object makes the reader throw; its message contains "parse error".
  auto broken = parse("{\"a\": ");
  ASSERT_FALSE(broken.has_value());
  EXPECT_NE(broken.error().find("parse error"), std::string::npos);
}

TEST(Toolchain, LibsodiumSignsVerifiesAndDecodesBase64) {
  // sodium_init returns 0 on the first call and 1 if already initialised, and only a negative
  // value is a failure, hence the >= 0.
  ASSERT_GE(sodium_init(), 0);
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(public_key, secret_key);
  // Longer than 64 KiB: the signature library must not have a message-length limit.
  std::vector<unsigned char> message(200 * 1024, 0x5A);
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, message.data(), message.size(), secret_key);
  EXPECT_EQ(crypto_sign_verify_detached(signature, message.data(), message.size(), public_key), 0);
  // Flipping one bit of the signed message must make verification return nonzero.
  message[1234] ^= 1;
  EXPECT_NE(crypto_sign_verify_detached(signature, message.data(), message.size(), public_key), 0);

  const char text[] = "UXVvcnZhbmU=";
  unsigned char decoded[16];
  size_t length = 0;
  // sizeof text - 1 leaves out the terminating NUL; the null arguments mean no characters to
  // ignore and no end pointer, and length receives the decoded byte count.
  ASSERT_EQ(sodium_base642bin(decoded, sizeof decoded, text, sizeof text - 1, nullptr, &length,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), length), "Quorvane");
}

TEST(Toolchain, ZlibRoundTripsRawDeflate) {
  std::string input(10000, 'q');
  // compressBound gives the worst-case output size, so a single deflate call with Z_FINISH can
  // finish the stream.
  std::vector<unsigned char> packed(compressBound(input.size()));
  z_stream out{};
  // Raw deflate (negative window bits), as ZIP entries store it.
  ASSERT_EQ(deflateInit2(&out, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  out.next_in = reinterpret_cast<Bytef*>(input.data());
  out.avail_in = static_cast<uInt>(input.size());
  out.next_out = packed.data();
  out.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&out, Z_FINISH), Z_STREAM_END);
  // total_out trims the buffer to the compressed length before inflating it.
  packed.resize(out.total_out);
  deflateEnd(&out);

  std::string unpacked(input.size(), '\0');
  z_stream in{};
  // The window bits must match the deflate side's -15, a raw stream with no zlib header.
  ASSERT_EQ(inflateInit2(&in, -15), Z_OK);
  in.next_in = packed.data();
  in.avail_in = static_cast<uInt>(packed.size());
  in.next_out = reinterpret_cast<Bytef*>(unpacked.data());
  in.avail_out = static_cast<uInt>(unpacked.size());
  EXPECT_EQ(inflate(&in, Z_FINISH), Z_STREAM_END);
  inflateEnd(&in);
  EXPECT_EQ(unpacked, input);
}
