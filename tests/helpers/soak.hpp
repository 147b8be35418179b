// The bridge worked hard in the real window: a big project (a folder of 30,000 files, a tree of 100,000, a file
// at the size limit), storms of commands with small and multi-megabyte answers many at a time, answers still on
// their way while the page reloads or goes elsewhere, the page's process killed and started again, and garbage for
// both engines to collect. Every step checks first that the app's process is still there, so a crash is reported
// as such (the app's log with the engine's last words follows from PageTest's TearDown), not as a page that never
// answered. The number of rounds comes from PELKO_SOAK_ROUNDS (scripts/soak.sh runs many); the test command runs
// few. Test builds only.
#pragma once
#if defined(PELKO_APP_EXE) && defined(PELKO_TEST_BUILD)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "helpers/page_driver.hpp"

namespace pelko::testing {

// Rounds of a soak test: PELKO_SOAK_ROUNDS when set, else `fallback`.
inline int soak_rounds(int fallback) {
  const char* text = std::getenv("PELKO_SOAK_ROUNDS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : fallback;
}

// Whether a process is there and not a zombie.
inline bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string id, name, state;
  if (!(stat >> id >> name >> state)) return false;
  return state != "Z" && state != "X";
}

// The children of a process whose name starts with `prefix` (the kernel keeps 15 characters of a name).
inline std::vector<pid_t> children_named(pid_t parent, const std::string& prefix) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator(std::filesystem::path("/proc") / std::to_string(parent) / "task", ec)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;) {
      std::ifstream comm_file(std::filesystem::path("/proc") / std::to_string(child) / "comm");
      std::string comm;
      std::getline(comm_file, comm);
      if (comm.starts_with(prefix)) found.push_back(child);
    }
  }
  return found;
}

// The resident memory of a process in KiB, its peak (VmHWM) or now (VmRSS).
inline long memory_kib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
  return 0;
}

// Makes `count` names "<prefix><n>.txt" in `folder`, each a hard link to `seed`: many small files made and
// removed fast (a name takes no inode or block of its own: on a disk mounted with "discard" each file of its own
// costs a discard when removed).
// False when a name could not be made.
inline bool link_numbered_files(const std::filesystem::path& seed, const std::filesystem::path& folder, int count,
                                const char* prefix, int width) {
  std::filesystem::create_directories(folder);
  char name[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "%s%0*d.txt", prefix, width, i);
    if (::link(seed.c_str(), (folder / name).c_str()) != 0) return false;
  }
  return true;
}

class SoakTest : public PageTest {
 protected:
  // The big project: "big" with 30,000 files, "tree" with 100,000 in 100 × 10 folders, "large.txt" just under
  // the size the editor shows, and a README.
  void SetUp() override {
    // A file takes at most 65,000 names: the folder and each tenth of the tree get one of their own.
    const std::string line = "một dòng của tệp nhỏ\n";
    ASSERT_TRUE(link_numbered_files(home_.write("seeds/big", line), project() / "big", 30000, "f", 5))
        << std::strerror(errno);
    for (int a = 0; a < 100; ++a) {
      const auto seed = home_.write("seeds/d" + std::to_string(a / 10), line);
      for (int b = 0; b < 10; ++b) {
        char folder[32];
        std::snprintf(folder, sizeof folder, "tree/d%02d/e%d", a, b);
        ASSERT_TRUE(link_numbered_files(seed, project() / folder, 100, "g", 3)) << std::strerror(errno);
      }
    }
    std::string large;
    for (int i = 0; large.size() < 2000000; ++i) large += "dòng số " + std::to_string(i) + " của tệp lớn\n";
    home_.write("work/Big/large.txt", large);
    home_.write("work/Big/README.md", "# Big\n");
    PageTest::SetUp();
    if (!session_ || !session_->ok()) return;
    app_ = session_->app_pid();
    // A storm runs as one script, long on a busy machine: WebDriver's 30 s for a script would cut it short.
    ASSERT_TRUE(session_->post("/timeouts", Json{{"script", 600000}})) << session_->last_error();
  }

  std::filesystem::path project() const { return home_ / "work/Big"; }

  // Whether the app is still running; a test checks it before each step.
  bool app_alive() const { return process_alive(app_); }

  // Opens the big project's workspace again (after a reload or the page process's restart).
  void open_big() { ASSERT_NO_FATAL_FAILURE(open_workspace(project())); }

  // Clicks a row of the explorer's tree by its name, with the page's own click (rows are laid out lazily).
  void click_row(const std::string& name) {
    const std::string row =
        "[...document.querySelectorAll('[role=tree] button')].find((b) => b.textContent === " + json::dump(Json(name)) +
        ")";
    ASSERT_TRUE(session_->wait_until("return !!" + row + ";")) << name << "\n" << page_text();
    session_->execute(row + "?.click();");
  }

  // Runs a batch of `width` commands at once from the page (the `batch`th: which commands and which walk follow
  // from it) and returns {ok, rejected, wrong, bytes, lines, skipped}: answers of each kind, those of the wrong kind
  // (a command that must succeed rejected or the other way round), the length of the answers' JSON, and the output
  // lines of the terminal that reached the page and those it was told were left out. With `flood`, that command runs
  // in the project's terminal beside the batch, its output arriving as events among the answers, and the batch ends
  // when the terminal says it is done. The page makes garbage meanwhile. One batch a script: WebDriver's client
  // gives a script a minute.
  Json storm(int batch, int width, const std::string& flood = {}) {
    const std::string script = R"JS(
const done = arguments[arguments.length - 1];
const root = )JS" + json::dump(Json(project().string())) +
                               R"JS(;
const r = )JS" + std::to_string(batch) +
                               R"JS(, width = )JS" + std::to_string(width) + R"JS(, flood = )JS" +
                               json::dump(Json(flood)) + R"JS(;
const calls = [
  ["project_list_dir", { root, path: "big" }, true],
  ["project_read_file", { root, path: "large.txt" }, true],
  ["project_list_dir", { root, path: "" }, true],
  ["default_policy", {}, true],
  ["project_read_file", { root, path: "README.md" }, true],
  ["project_list_dir", { root, path: "tree/d07" }, true],
  ["no_such_command", {}, false],
  ["project_read_file", { root, path: "../../outside" }, false],
  ["project_check", { root }, true],
  ["project_list_dir", { root, path: "big" }, true],
  ["project_list_dir", {}, false],
];
const counts = { ok: 0, rejected: 0, wrong: 0, bytes: 0, lines: 0, skipped: 0, wrongs: [] };
const batch = [];
if (flood) batch.push(new Promise((resolve) => {
  let stop = null;
  window.__PELKO__.listen("local-term", ({ payload }) => {
    if (payload.kind === "line") counts.lines++;
    else if (payload.kind === "lines") { counts.lines += payload.lines.length; counts.skipped += payload.skipped || 0; }
    else if (payload.kind === "done") { if (stop) stop(); resolve(); }
  }).then((s) => {
    stop = s;
    window.__PELKO__.invoke("project_exec", { root, command: flood }).then(
      () => { counts.ok++; },
      (e) => { counts.rejected++; counts.wrong++; counts.wrongs.push("flood: " + String(e)); stop(); resolve(); });
  });
}));
for (let i = 0; i < width; i++) {
  const [cmd, args, good] = calls[(r * width + i) % calls.length];
  batch.push(window.__PELKO__.invoke(cmd, args).then(
    (v) => { counts.ok++; counts.bytes += JSON.stringify(v ?? null).length; if (!good) { counts.wrong++; counts.wrongs.push(cmd); } },
    (e) => { counts.rejected++; if (good) { counts.wrong++; counts.wrongs.push(cmd + ": " + String(e)); } }));
}
// One walk of the whole project per batch: its answer comes from the blocking pool, not the command thread.
batch.push(window.__PELKO__.invoke("project_find_files", { root, query: r % 2 ? "g0" + (r % 100) : "f1" }).then(
  (v) => { counts.ok++; counts.bytes += JSON.stringify(v ?? null).length; },
  (e) => { counts.rejected++; counts.wrong++; counts.wrongs.push("walk: " + String(e)); }));
let garbage = [];
for (let k = 0; k < 3000; k++) garbage.push({ k, text: String(r * k).repeat(200), list: new Array(50).fill(k) });
garbage = null;
Promise.all(batch).then(() => { counts.wrongs = counts.wrongs.slice(0, 10); done(counts); },
                        (e) => done({ error: String(e) }));
)JS";
    const auto result = session_->execute(script, true);
    if (!result) return Json{{"error", session_->last_error()}};
    return *result;
  }

  // Starts a batch of commands with large answers and a search of every file's text (long on a busy machine) and
  // reloads (or leaves) the page before they are answered: the answers reach a page that is gone.
  void leave_while_answering(bool reload) {
    const std::string script = "const root = " + json::dump(Json(project().string())) +
                               R"JS(;
for (let i = 0; i < 40; i++) {
  window.__PELKO__.invoke(i % 2 ? "project_list_dir" : "project_read_file",
                          i % 2 ? { root, path: "big" } : { root, path: "large.txt" }).catch(() => {});
  if (i % 10 === 0) window.__PELKO__.invoke("project_find_files", { root, query: "g00" }).catch(() => {});
  if (i === 0) window.__PELKO__.invoke("project_search_text", { root, query: "tệp nhỏ" }).catch(() => {});
}
)JS" + (reload ? "setTimeout(() => location.reload(), 0);" : "setTimeout(() => location.assign('/'), 0);");
    session_->execute(script);
  }

  // The page's processes' peak resident memory in KiB (the largest, when there are several).
  long page_peak_kib() const {
    long peak = 0;
    for (pid_t page : children_named(app_, "WebKitWebProces")) peak = std::max(peak, memory_kib(page, "VmHWM"));
    return peak;
  }

  // Kills the page's process; the app loads its page again.
  bool kill_page_process() {
    const auto pages = children_named(app_, "WebKitWebProces");
    for (pid_t page : pages) ::kill(page, SIGKILL);
    return !pages.empty();
  }

  pid_t app_ = 0;
};

// Fails the test at once when the app has died, naming the step.
#define PELKO_ASSERT_APP_ALIVE(step) ASSERT_TRUE(app_alive()) << "the app died (" << (step) << ")"

}  // namespace pelko::testing

#endif
