// Parses a corpus of URLs (the WPT inputs with their bases, plus URLs of the kind the program
// meets) many times and prints the time per URL. bench/url_parse.mjs does the same with Node's
// URL, on the same corpus, so bench/20-url-parse.sh can compare the two within one run.
//
// Usage: url_parse_bench ROUNDS CORPUS.json...   (each corpus: a JSON array; WPT test objects
// with "input"/"base", or [input, base] pairs; base may be null)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "url/url.h"

namespace {

struct Entry {
  std::string input;
  std::optional<std::string> base;
};

bool load(const char* path, std::vector<Entry>& out) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return false;
  nlohmann::json data;
  try {
    data = nlohmann::json::parse(file);
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  for (const auto& item : data) {
    Entry e;
    if (item.is_object()) {
      e.input = item.at("input").get<std::string>();
      if (item.contains("base") && item.at("base").is_string())
        e.base = item.at("base").get<std::string>();
    } else if (item.is_array() && item.size() == 2) {
      e.input = item[0].get<std::string>();
      if (item[1].is_string())
        e.base = item[1].get<std::string>();
    } else {
      continue;  // comments
    }
    out.push_back(std::move(e));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ROUNDS CORPUS.json...\n", argv[0]);
    return 2;
  }
  const long rounds = std::strtol(argv[1], nullptr, 10);
  std::vector<Entry> corpus;
  for (int i = 2; i < argc; ++i) {
    if (!load(argv[i], corpus)) {
      std::fprintf(stderr, "cannot read corpus %s\n", argv[i]);
      return 2;
    }
  }
  // Node's URL takes the base as text and parses it on every call; do the same work here.
  std::size_t sink = 0;
  auto one_round = [&] {
    for (const auto& e : corpus) {
      if (e.base) {
        auto base = quorvane::url::parse(*e.base);
        if (!base)
          continue;
        auto u = quorvane::url::parse(e.input, *base);
        sink += u ? u->scheme().size() + 1 : 0;
      } else {
        auto u = quorvane::url::parse(e.input);
        sink += u ? u->scheme().size() + 1 : 0;
      }
    }
  };
  for (int i = 0; i < 20; ++i)
    one_round();  // warm-up
  auto start = std::chrono::steady_clock::now();
  for (long r = 0; r < rounds; ++r)
    one_round();
  auto ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  std::printf("ours: %zu URLs x %ld rounds (checksum %zu)\n", corpus.size(), rounds, sink);
  std::printf("%.1f\n", ns / (static_cast<double>(rounds) * static_cast<double>(corpus.size())));
  return 0;
}
