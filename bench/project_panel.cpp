// Runs one project-panel command the way the page does and prints "<milliseconds> <result size>", for
// bench/project_panel.sh.
//   bench_project_panel find <root> '<query>'      quick open (paths returned)
//   bench_project_panel search <root> '<query>'    text search (hits returned)
//   bench_project_panel search-case <root> '<q>'   text search, case-sensitive
//   bench_project_panel status <root>              git status (changed entries returned)
//   bench_project_panel list <root> '<path>'       one folder's listing (entries returned), with its JSON text made
//                                                  as the command's answer is
// With BENCH_PRINT_RESULT set, the result itself follows on a second line (to compare two builds' answers).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "git/status.hpp"
#include "project/files.hpp"
#include "project/search.hpp"
#include "runtime/runtime.hpp"
#include "support/json.hpp"

using namespace pelko;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: " << argv[0] << " <find|search|status|list> <root> ['<query>']\n";
    return 2;
  }
  const std::string what = argv[1];
  const std::string root = argv[2];
  const std::string query = argc > 3 ? argv[3] : "";
  const auto start = std::chrono::steady_clock::now();
  Result<Json, std::string> out = std::string("unknown command");
  std::optional<std::chrono::steady_clock::time_point> listed;
  // A command's answer, its failure as the text the page would show.
  const auto take = [&out](project::Answer answer) {
    if (answer) {
      out = std::move(*answer);
    } else {
      out = answer.error().text();
    }
  };
  if (what == "find") {
    take(project::find_files(root, query));
  } else if (what == "search") {
    take(project::search_text(root, query, false));
  } else if (what == "search-case") {
    take(project::search_text(root, query, true));
  } else if (what == "list") {
    // Timed up to its answer's text, as the command hands it over; read back afterwards for its count.
    auto text = project::list_dir_text(root, query);
    listed = std::chrono::steady_clock::now();
    if (text) {
      take(json::parse(text->text));
    } else {
      out = text.error().text();
    }
  } else if (what == "status") {
    runtime::Runtime rt(2, 2);
    auto status = boost::asio::co_spawn(rt.executor(), git::status(root), boost::asio::use_future).get();
    if (status) {
      out = std::move(*status);
    } else {
      out = status.error().text();
    }
  }
  const auto ms =
      std::chrono::duration<double, std::milli>(listed.value_or(std::chrono::steady_clock::now()) - start).count();
  if (!out) {
    std::cerr << out.error() << "\n";
    return 1;
  }
  std::size_t size = out->is_array() ? out->size() : 0;
  if (what == "status") size = (*out)["staged"].size() + (*out)["changes"].size();
  std::cout << static_cast<long>(ms) << " " << size << "\n";
  if (std::getenv("BENCH_PRINT_RESULT")) std::cout << out->dump() << "\n";
  return 0;
}
