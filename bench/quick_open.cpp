// Quick open on a large project: the answer to each key of a query typed one character at a time
// (project::find_files, as the page asks it a key), beside a plain filter of the same file list held in memory
// (every path lower-cased and matched again each key, ranked the same way), the two in turns, key by key. The
// opening search (the empty query the page asks when quick open opens) is timed apart: it walks the project.
// Fails (status 1) unless both sides give the same paths for every key.
//   bench_quick_open <folder> <query> [rounds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "project/search.hpp"
#include "support/unicode.hpp"
#include "walk/walker.hpp"

using namespace pelko;

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

std::vector<std::string> words_of(const std::string& query) {
  std::vector<std::string> out;
  std::string word;
  for (char c : unicode::lower(query) + " ") {
    if (c == ' ') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return out;
}

// The plain filter: each path lower-cased and matched anew, the first matches in walk order up to the hit cap,
// ranked as quick open ranks them.
std::vector<std::string> plain_filter(const std::vector<std::string>& paths, const std::string& query) {
  const auto words = words_of(query);
  struct Hit {
    int score;
    const std::string* path;
  };
  std::vector<Hit> hits;
  for (const auto& p : paths) {
    const auto lowered = unicode::lower(p);
    bool all = true;
    for (const auto& w : words) all = all && lowered.find(w) != std::string::npos;
    if (!all) continue;
    int score = 0;
    if (!words.empty()) {
      const auto slash = lowered.rfind('/');
      const std::string name = slash == std::string::npos ? lowered : lowered.substr(slash + 1);
      for (const auto& w : words) {
        score += name == w ? 100 : name.rfind(w, 0) == 0 ? 40 : name.find(w) != std::string::npos ? 20 : 5;
      }
      score -= static_cast<int>(p.size() / 8);
    }
    hits.push_back({score, &p});
    if (hits.size() >= project::find_hit_cap) break;
  }
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    return *a.path < *b.path;
  });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < hits.size() && i < project::find_result_cap; ++i) out.push_back(*hits[i].path);
  return out;
}

std::vector<std::string> ours(const std::string& root, const std::string& query) {
  auto got = project::find_files(root, query);
  if (!got) {
    std::cerr << got.error().full() << "\n";
    std::exit(1);
  }
  return got->get<std::vector<std::string>>();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: " << argv[0] << " <folder> <query> [rounds]\n";
    return 2;
  }
  const std::string root = argv[1];
  const std::string query = argv[2];
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;

  // The same list the project's walk gives, held in memory for the plain filter.
  std::vector<std::string> paths;
  walk::WalkOptions options;
  options.filter = [](const walk::Entry& e) { return !project::is_ignored_name(e.name); };
  walk::walk(root, options, [&](const walk::Entry& e) {
    if (e.type == walk::EntryType::File) paths.push_back(e.path.substr(root.size() + 1));
    return true;
  });

  std::vector<double> open_ms;
  std::vector<std::vector<double>> key_ms(query.size()), plain_ms(query.size());
  for (int r = 0; r < rounds; ++r) {
    // A new quick open: the project changed since the last (a file added), so its list is walked anew.
    const std::string added = ".bench-added-" + std::to_string(::getpid()) + "-" + std::to_string(r);
    std::FILE* touch = std::fopen((root + "/" + added).c_str(), "w");
    if (touch) std::fclose(touch);
    paths.push_back(added);
    auto t0 = std::chrono::steady_clock::now();
    const auto opened = ours(root, "");
    open_ms.push_back(ms_since(t0));
    (void)opened;
    for (std::size_t k = 1; k <= query.size(); ++k) {
      const std::string typed = query.substr(0, k);
      t0 = std::chrono::steady_clock::now();
      const auto a = ours(root, typed);
      key_ms[k - 1].push_back(ms_since(t0));
      t0 = std::chrono::steady_clock::now();
      const auto b = plain_filter(paths, typed);
      plain_ms[k - 1].push_back(ms_since(t0));
      if (a != b) {
        std::fprintf(stderr, "FAILED: \"%s\": quick open and the plain filter gave different paths (%zu, %zu)\n",
                     typed.c_str(), a.size(), b.size());
        return 1;
      }
    }
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("%zu files; opening (walks the project): median %.1f ms\n", paths.size(), median(open_ms));
  std::printf("%-24s %10s %10s %8s\n", "typed", "quick open", "plain", "ratio");
  double worst = 0, sum = 0, plain_sum = 0;
  for (std::size_t k = 0; k < query.size(); ++k) {
    const double a = median(key_ms[k]), b = median(plain_ms[k]);
    worst = std::max(worst, a);
    sum += a;
    plain_sum += b;
    std::printf("%-24s %8.1f ms %8.1f ms %7.2fx\n", ("\"" + query.substr(0, k + 1) + "\"").c_str(), a, b,
                b > 0 ? a / b : 0);
  }
  std::printf("figures %.1f %.1f %.1f %.1f\n", median(open_ms), worst, sum / query.size(), plain_sum / query.size());
  return 0;
}
