// Figures of the terminal's floods in the real window, for bench/page_flood.sh (disabled in the suite: a figure,
// not a check): each flood typed into the workspace's terminal as a user would, timed from Enter to its end shown,
// with the longest wait of a script call meanwhile (the window's main loop and the page both answering), the CPU time
// the page's main thread spent meanwhile, and the resident memory of the app and of the page's process before and
// after.
#if defined(PELKO_APP_EXE) && defined(PELKO_TEST_BUILD)
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include "helpers/soak.hpp"

namespace pelko::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kEnter = "\xEE\x80\x87";  // WebDriver's Enter key (U+E007)

using PageFloodFigures = PageTest;

// The CPU time of the page's main thread in ms (the largest, when there are several pages): what its scripts, layout
// and painting cost, whatever the machine's load.
long page_main_thread_cpu_ms(pid_t app) {
  long most = 0;
  const long tick_ms = 1000 / ::sysconf(_SC_CLK_TCK);
  for (pid_t page : children_named(app, "WebKitWebProces")) {
    std::ifstream stat_file("/proc/" + std::to_string(page) + "/task/" + std::to_string(page) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    // After the name: state, then 10 fields before utime and stime.
    std::istringstream fields(stat.substr(name_end + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;
    long user = 0, system = 0;
    fields >> user >> system;
    most = std::max(most, (user + system) * tick_ms);
  }
  return most;
}

long page_rss_kib(pid_t app, const char* field) {
  long most = 0;
  for (pid_t page : children_named(app, "WebKitWebProces")) most = std::max(most, memory_kib(page, field));
  return most;
}

TEST_F(PageFloodFigures, DISABLED_TerminalFloods) {
  home_.write("work/Flood/README.md", "# Flood\n");
  ASSERT_NO_FATAL_FAILURE(sign_in_alice());
  ASSERT_NO_FATAL_FAILURE(open_workspace(home_ / "work/Flood"));
  const pid_t app = session_->app_pid();
  click_xpath("//button[starts-with(@title, 'Bật/tắt Terminal')]");
  type_when_shown("input[aria-label='Lệnh']", "echo sẵn-sàng");
  type("input[aria-label='Lệnh']", kEnter);
  ASSERT_TRUE(shows("— Kết thúc với mã 0")) << page_text();
  // The last: 32 MB of binary (random bytes: control characters, invalid UTF-8, few line ends), as `cat` of a binary;
  // its last line is ended, so that the mark after it is a line of text of its own.
  const std::string floods[] = {"seq 1 2000000", "yes | head -c 50000000", "head -c 50000000 /dev/zero | tr '\\0' x",
                                "head -c 32000000 /dev/urandom; echo"};
  for (std::size_t i = 0; i < std::size(floods); ++i) {
    const long app_before = memory_kib(app, "VmRSS");
    const long page_before = page_rss_kib(app, "VmRSS");
    // The flood's end is a line that its command line does not show as such: "hết-<1000 + i>".
    const std::string mark = "hết-" + std::to_string(1000 + i);
    type_when_shown("input[aria-label='Lệnh']", floods[i] + "; echo hết-$((1000 + " + std::to_string(i) + "))");
    const long cpu_before = page_main_thread_cpu_ms(app);
    const auto start = Clock::now();
    type("input[aria-label='Lệnh']", kEnter);
    // Meanwhile one script call after another, each timed.
    const std::string ended = "return document.body.textContent.includes(" + json::dump(Json(mark)) + ");";
    Clock::duration longest{};
    long calls = 0;
    for (;;) {
      const auto asked = Clock::now();
      const auto done = session_->execute(ended);
      longest = std::max(longest, Clock::now() - asked);
      ++calls;
      ASSERT_TRUE(done.has_value()) << session_->last_error();
      if (*done == true) break;
      ASSERT_LT(Clock::now() - start, 600s) << floods[i] << " never ended\n" << page_text();
      std::this_thread::sleep_for(100ms);
    }
    const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::cout << "[ FLOOD ] " << floods[i] << ": ended in " << ms(Clock::now() - start) << " ms, " << calls
              << " script calls meanwhile, the longest " << ms(longest) << " ms; the page's main thread "
              << page_main_thread_cpu_ms(app) - cpu_before << " ms of CPU; app RSS " << app_before / 1024 << " → "
              << memory_kib(app, "VmRSS") / 1024 << " MB, page RSS " << page_before / 1024 << " → "
              << page_rss_kib(app, "VmRSS") / 1024 << " MB\n";
  }
  std::cout << "[ FLOOD ] peaks: app " << memory_kib(app, "VmHWM") / 1024 << " MB, page "
            << page_rss_kib(app, "VmHWM") / 1024 << " MB\n";
  screenshot("page-terminal-flood.png");
}

}  // namespace
}  // namespace pelko::testing

#endif
