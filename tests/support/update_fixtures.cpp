/*
 * Fixtures that reach outside the process. A temporary folder is removed with its contents, shell
 * commands run through a pipe with their output captured, and files are read and written whole;
 * there is base64 as well. Minisign keys are made in a folder, and each signing returns the base64
 * of the signature file. UpdateServer starts a Python child, hands it routes through a JSON file
 * replaced by rename, learns its port from the child's first line and reads back the requests it
 * logged. make_zip builds an archive with a Python script from a JSON spec.
 */
#include "support/update_fixtures.h"

#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/test_paths.h"

namespace quorvane::test {

TempDir::TempDir() {
  // mkdtemp fills in the trailing XXXXXX in place, so afterwards pattern holds the path of the
  // folder it created.
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code form keeps the destructor from throwing, even when the folder is already gone.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// Debian's interpreter when it is there: a version manager's shim in PATH can cost a second per
// start.
std::string python() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

std::string shell_quote(const std::string& text) {
  // Each embedded quote becomes '\'', which closes the span, adds an escaped quote and reopens it:
  // it's gives 'it'\''s'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

CommandResult run_command(const std::string& command) {
  CommandResult result;
  // stderr joins stdout in the pipe, so output holds both streams in the order they were written.
  // If popen fails, the default result is returned.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe)
    return result;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    result.output.append(buffer.data(), n);
  int status = ::pclose(pipe);
  // A command ended by a signal reports -1 instead of an exit code.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string read_file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Checked after the write, so a file that cannot be opened or written throws.
  if (!out)
    throw std::runtime_error("cannot write " + path.string());
}

std::string base64(std::string_view data) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Three bytes make 24 bits, read as four 6-bit indices: "Man" is 0x4D616E, which gives TWFu.
  for (; i + 2 < data.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                 (static_cast<unsigned char>(data[i + 1]) << 8) |
                 static_cast<unsigned char>(data[i + 2]);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  // With one leftover byte the output is two characters and "==", with two it is three and "=":
  // "M" gives TQ==.
  if (i < data.size()) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size())
      v |= static_cast<unsigned char>(data[i + 1]) << 8;
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += i + 1 < data.size() ? table[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

MinisignKeys::MinisignKeys(const std::filesystem::path& folder)
    : pub_(folder / "minisign.pub"), sec_(folder / "minisign.key") {
  // -W makes a key without a password, so later signing needs no prompt.
  auto r = run_command("minisign -G -W -p " + shell_quote(pub_.string()) + " -s " +
                       shell_quote(sec_.string()));
  if (r.status != 0)
    throw std::runtime_error("minisign -G failed: " + r.output);
}

// The setting is the base64 of the whole public key file, not just the key line.
std::string MinisignKeys::pubkey_setting() const {
  return base64(read_file_text(pub_));
}

std::string MinisignKeys::sign(const std::filesystem::path& file,
                               const std::string& trusted_comment, bool legacy) const {
  auto sig = file.string() + ".minisig";
  std::filesystem::remove(sig);
  // legacy adds -l for minisign's legacy signature format.
  auto r = run_command(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " +
                       shell_quote(sec_.string()) + " -t " + shell_quote(trusted_comment) + " -x " +
                       shell_quote(sig) + " -m " + shell_quote(file.string()));
  if (r.status != 0)
    throw std::runtime_error("minisign -S failed: " + r.output);
  return base64(read_file_text(sig));
}

std::filesystem::path test_ca_dir() {
  // This is a build option, checked before any script runs.
  if (!QUORVANE_TEST_TRUST)
    throw std::runtime_error(
        "this build does not trust the tests' certificate authority: configure it with "
        "-DQUORVANE_TEST_TRUST=ON");
  std::filesystem::path dir = std::filesystem::path(QUORVANE_BINARY_DIR) / "test-ca";
  // The script runs on every call, into test-ca under the build folder.
  auto r =
      run_command("bash " + shell_quote((source_dir() / "tests/support/make_test_ca.sh").string()) +
                  " " + shell_quote(dir.string()));
  if (r.status != 0)
    throw std::runtime_error("making the test CA failed: " + r.output);
  return dir;
}

UpdateServer::UpdateServer(Certificate certificate) : tls_(certificate != Certificate::None) {
  // The routes file and an empty log exist before the child starts.
  set_routes(nlohmann::json::object());
  write_file(dir_.path() / "log.jsonl", "");
  std::vector<std::string> args = {
      python(),   (source_dir() / "tests/support/update_server.py").string(),
      "--routes", (dir_.path() / "routes.json").string(),
      "--log",    (dir_.path() / "log.jsonl").string()};
  if (tls_) {
    auto ca = test_ca_dir();
    // Valid uses the server certificate, and any other TLS choice uses wrong-host.
    std::string name = certificate == Certificate::Valid ? "server" : "wrong-host";
    args.insert(args.end(), {"--cert", (ca / (name + ".pem")).string(), "--key",
                             (ca / (name + ".key")).string()});
  }
  int out[2];
  if (::pipe(out) != 0)
    throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  // The child sends stdout into the pipe and execs through PATH. It exits with 127 when exec
  // fails.
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  // Reading one byte at a time stops at the first newline, so nothing past the port line is taken.
  while (::read(out[0], &c, 1) == 1 && c != '\n')
    line += c;
  ::close(out[0]);
  if (line.rfind("PORT ", 0) != 0)
    throw std::runtime_error("the update server did not start: " + line);
  // "PORT 41234" gives substr(5) = "41234", which is port 41234.
  port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

UpdateServer::~UpdateServer() {
  // waitpid reaps the child after SIGTERM, so the fixture returns only once the server is gone.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

void UpdateServer::set_routes(const nlohmann::json& routes) {
  // Replaced atomically: the server reads the file at every request.
  auto tmp = dir_.path() / "routes.json.tmp";
  write_file(tmp, routes.dump());
  std::filesystem::rename(tmp, dir_.path() / "routes.json");
}

std::string UpdateServer::url(const std::string& path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<nlohmann::json> UpdateServer::requests() const {
  std::vector<nlohmann::json> out;
  std::istringstream in(read_file_text(dir_.path() / "log.jsonl"));
  // The log holds one JSON object per line, returned in the order they were logged; blank lines
  // are skipped.
  for (std::string line; std::getline(in, line);)
    if (!line.empty())
      out.push_back(nlohmann::json::parse(line));
  return out;
}

std::uint16_t closed_port() {
  // Binding to port 0 (addr{} zeroes sin_port) lets the kernel pick a free loopback port. Closing
  // the socket leaves that port with no listener.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace quorvane::test

namespace quorvane::test {
std::vector<std::uint8_t> make_zip(const std::filesystem::path& folder,
                                   const nlohmann::json& spec) {
  auto spec_file = folder / "zip-spec.json";
  auto out = folder / "archive.zip";
  write_file(spec_file, spec.dump());
  // An archive left by an earlier call is removed first, so the bytes read come from this run.
  std::filesystem::remove(out);
  auto r = run_command(python() + " " +
                       shell_quote((source_dir() / "tests/support/make_zip.py").string()) + " " +
                       shell_quote(out.string()) + " " + shell_quote(spec_file.string()));
  if (r.status != 0)
    throw std::runtime_error("make_zip.py failed: " + r.output);
  // The archive and spec are removed after reading, so the folder can serve another call.
  auto bytes = read_file_bytes(out);
  std::filesystem::remove(out);
  std::filesystem::remove(spec_file);
  return bytes;
}
}  // namespace quorvane::test
