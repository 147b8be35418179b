// Figures of a huge folder's expand in the real window, for bench/huge_folder.sh (disabled in the suite: a figure,
// not a check): a folder of PELKO_BENCH_ENTRIES entries (300,000 unless set) opened in the explorer with a click, as a
// user would. Measured in the page: the time from the click to its first row shown and to its last block in place,
// and the longest gap of the page's main thread meanwhile (a task rescheduling itself, and the frames drawn); from
// outside: WebDriver clicks on another folder's row while the big one fills, each timed until the engine has
// dispatched it, and the longest wait of a script call.
#if defined(PELKO_APP_EXE) && defined(PELKO_TEST_BUILD)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "helpers/page_driver.hpp"

namespace pelko::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using PageHugeFolderFigures = PageTest;

// The page's watch: `__huge.gap` the longest time between two runs of a task that reschedules itself at once (what a
// click waits at most before the page can run its handler), `__huge.frame` the longest time between two frames.
constexpr const char* kWatch = R"JS(
  const huge = (window.__huge = { gap: 0, frame: 0, first: null, filled: null, t0: 0 });
  const channel = new MessageChannel();
  let last = performance.now();
  channel.port1.onmessage = () => {
    const now = performance.now();
    huge.gap = Math.max(huge.gap, now - last);
    if (huge.t0 && now - last > 50) (huge.long ??= []).push(Math.round(last - huge.t0) + '+' + Math.round(now - last));
    last = now;
    if (!huge.stop) setTimeout(() => channel.port2.postMessage(0), 1);
  };
  channel.port2.postMessage(0);
  let lastFrame = performance.now();
  const frame = (now) => {
    huge.frame = Math.max(huge.frame, now - lastFrame);
    lastFrame = now;
    if (!huge.stop) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
)JS";

TEST_F(PageHugeFolderFigures, DISABLED_ExpandAHugeFolder) {
  const char* asked = std::getenv("PELKO_BENCH_ENTRIES");
  const long entries = asked ? std::atol(asked) : 300000;
  const auto big = home_ / "work/Huge/big";
  std::filesystem::create_directories(big);
  home_.write("work/Huge/a-small/one.txt", "1\n");
  for (long i = 0; i < entries; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%06ld.txt", i);
    const int fd = ::open((big / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }
  ASSERT_NO_FATAL_FAILURE(sign_in_alice());
  ASSERT_NO_FATAL_FAILURE(open_workspace(home_ / "work/Huge"));
  const std::string row = "[...document.querySelectorAll('[role=tree] button')].find((b) => b.textContent === ";
  ASSERT_TRUE(session_->wait_until("return !!" + row + "'big') && !!" + row + "'a-small');")) << page_text();
  ASSERT_TRUE(session_->execute(kWatch)) << session_->last_error();
  // The first row and the last block, seen as the tree changes.
  ASSERT_TRUE(session_->execute(R"JS(
    const huge = window.__huge;
    const tree = document.querySelector('[role=tree]');
    new MutationObserver(() => {
      const now = performance.now();
      if (huge.first === null && [...tree.querySelectorAll('button')].some((b) => b.textContent === 'f000000.txt'))
        huge.first = now - huge.t0;
      // The big folder's last child (a block, or the box of the blocks not drawn) holds its last block.
      const last = [...tree.querySelectorAll('[role=group]')].map((g) => g.lastElementChild).find((c) => c?.dataset.to);
      if (huge.filled === null && last && Number(last.dataset.to) === Math.ceil(huge.entries / 25) - 1)
        huge.filled = now - huge.t0;
    }).observe(tree, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-to'] });
  )JS"));
  std::this_thread::sleep_for(1s);  // the watch's own start settles
  ASSERT_TRUE(session_->execute(
      "window.__huge.gap = 0; window.__huge.frame = 0; window.__huge.entries = " + std::to_string(entries) +
      "; window.__huge.t0 = performance.now(); " + row + "'big').click();"));
  const auto start = Clock::now();
  // Meanwhile the small folder's row (above the big one) is clicked again and again (it opens and closes), each
  // click timed.
  auto small = find_element("xpath", "//button[normalize-space(.)='a-small']");
  ASSERT_TRUE(small) << session_->last_error();
  Clock::duration longest_click{}, longest_call{};
  long clicks = 0, calls = 0;
  for (;;) {
    auto asked_at = Clock::now();
    const bool clicked = session_->post("/element/" + *small + "/click", Json::object()).has_value();
    if (clicked) {
      longest_click = std::max(longest_click, Clock::now() - asked_at);
      ++clicks;
    } else {
      small = find_element("xpath", "//button[normalize-space(.)='a-small']");
      ASSERT_TRUE(small) << session_->last_error();
    }
    asked_at = Clock::now();
    const auto done = session_->execute("return window.__huge.filled !== null;");
    longest_call = std::max(longest_call, Clock::now() - asked_at);
    ++calls;
    ASSERT_TRUE(done.has_value()) << session_->last_error();
    if (*done == true) break;
    ASSERT_LT(Clock::now() - start, 900s) << "the folder never filled\n" << page_text();
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(500ms);
  const auto figures = session_->execute(
      "window.__huge.stop = true; const h = window.__huge; return {first: h.first, filled: h.filled, gap: h.gap, "
      "frame: h.frame, long: h.long ?? []};");
  ASSERT_TRUE(figures) << session_->last_error();
  const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  const auto num = [&](const char* key) {
    const Json& v = (*figures)[key];
    return v.is_number() ? static_cast<long>(v.get<double>()) : -1L;
  };
  std::cout << "[ HUGE ] app: " << entries << " entries: first row " << num("first") << " ms, all in place "
            << num("filled") << " ms; longest page gap " << num("gap") << " ms, longest frame gap " << num("frame")
            << " ms; " << clicks << " clicks meanwhile, the longest " << ms(longest_click) << " ms; " << calls
            << " script calls, the longest " << ms(longest_call)
            << " ms; gaps over 50 ms (from the click, ms+ms): " << (*figures)["long"].dump() << "\n";
  screenshot("page-huge-folder.png");
}

}  // namespace
}  // namespace pelko::testing

#endif
