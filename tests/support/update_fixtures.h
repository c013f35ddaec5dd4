#pragma once
// Real peers for the updater's tests: signatures made by the minisign tool, a certificate
// authority made by openssl, and a local HTTPS update server (python3).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::test {

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct CommandResult {
  int status = -1;
  std::string output;  // standard output and error together
};
CommandResult run_command(const std::string& command);
std::string shell_quote(const std::string& text);
std::string python();  // the python3 interpreter to run helpers with

std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path);
std::string read_file_text(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view data);
std::string base64(std::string_view data);

// A minisign key pair made by `minisign -G` (no password).
class MinisignKeys {
 public:
  explicit MinisignKeys(const std::filesystem::path& folder);
  // The Base64 of the whole public-key file: the form of the `pubkey` setting.
  std::string pubkey_setting() const;
  // Signs `file` with minisign; returns the Base64 of the whole signature file, the form of the
  // manifest's "signature". legacy: "Ed" over the data itself; else prehashed "ED".
  std::string sign(const std::filesystem::path& file, const std::string& trusted_comment,
                   bool legacy = false) const;
  const std::filesystem::path& public_key_file() const { return pub_; }

 private:
  std::filesystem::path pub_, sec_;
};

// The tests' certificate authority (made once per build folder, trusted by test builds only).
std::filesystem::path test_ca_dir();

// The local update server; stops when the object goes.
class UpdateServer {
 public:
  enum class Certificate { Valid, WrongHost, None };
  explicit UpdateServer(Certificate certificate = Certificate::Valid);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // Replaces the routes (see update_server.py).
  void set_routes(const nlohmann::json& routes);
  std::string url(const std::string& path) const;  // https://127.0.0.1:PORT/path
  std::uint16_t port() const { return port_; }
  // Every request seen so far, in order.
  std::vector<nlohmann::json> requests() const;

 private:
  TempDir dir_;
  int pid_ = -1;
  std::uint16_t port_ = 0;
  bool tls_ = true;
};

// A loopback port on which nothing listens.
std::uint16_t closed_port();

}  // namespace quorvane::test

namespace quorvane::test {
// Writes a ZIP archive with python's zipfile; each entry is {"name", "text" or "file", "method"}.
std::vector<std::uint8_t> make_zip(const std::filesystem::path& folder, const nlohmann::json& spec);
}  // namespace quorvane::test
