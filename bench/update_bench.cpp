// Update benchmarks, driven by bench/30-update.sh:
//   update_bench verify FILE PUBKEY_B64_FILE SIG_B64_FILE ROUNDS  -> best seconds of our check
//   update_bench download URL PUBKEY_B64_FILE SIG_B64_FILE         -> peak resident bytes
// The installer is held in memory for `verify`, as the program holds it.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "updater/check.h"
#include "updater/download.h"
#include "updater/signature.h"

namespace {

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Removes only trailing newline and carriage-return characters, so a key file ending in "\r\n"
// yields its text alone, while spaces and tabs stay.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
    s.pop_back();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvane::updater;
  if (argc < 5) {
    std::fprintf(stderr, "usage: update_bench verify|download ...\n");
    return 2;
  }
  std::string mode = argv[1];
  UpdateInfo info;
  info.pubkey = trimmed(slurp(argv[3]));
  info.signature = trimmed(slurp(argv[4]));
  info.version = "1.4.0";
  if (mode == "verify") {
    std::string text = slurp(argv[2]);
    // Copies the file into bytes, then frees the text, so only one copy of the installer stays in
    // memory while it is checked.
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    text.clear();
    text.shrink_to_fit();
    // ROUNDS defaults to 3 when absent.
    int rounds = argc > 5 ? std::stoi(argv[5]) : 3;
    // Starts far above any real time, so the first round always sets best; the printed figure is
    // the fastest round.
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
      auto start = std::chrono::steady_clock::now();
      auto ok = verify_update_signature(info, bytes);
      double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // A failed check ends the run with exit code 1 and prints no time.
      if (!ok) {
        std::fprintf(stderr, "verification failed: %s\n", ok.error().message.c_str());
        return 1;
      }
      best = std::min(best, seconds);
    }
    std::printf("%.6f\n", best);
    return 0;
  }
  if (mode == "download") {
    info.download_url = argv[2];
    auto bytes = download_update(info);
    if (!bytes) {
      std::fprintf(stderr, "download failed: %s\n", bytes.error().message.c_str());
      return 1;
    }
    rusage usage{};
    // On Linux ru_maxrss is in kilobytes, hence the multiplication by 1024 to report bytes.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%zu %lld\n", bytes->size(), static_cast<long long>(usage.ru_maxrss) * 1024);
    return 0;
  }
  // An unknown mode exits with 2, the same code as a usage error.
  return 2;
}
