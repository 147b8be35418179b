// The window under a big project and a hard-worked bridge (helpers/soak.hpp): expanding a folder of 30,000 files
// and watching the window afterwards, then rounds of command storms, page reloads and departures with answers on
// their way, and at the end the page's process killed with answers on their way. The app must live through all of
// it and every answer must be of the kind its command gives. scripts/soak.sh runs these for hours.
#if defined(PELKO_APP_EXE) && defined(PELKO_TEST_BUILD)
#include <iostream>

#include "helpers/soak.hpp"

namespace pelko::testing {
namespace {

using namespace std::chrono_literals;

using PageSoak = SoakTest;

// Whether the page answers a script (the window's main loop and the page's process are both working).
bool page_answers(WebDriverSession& session) {
  return session.wait_until("return document.readyState === 'complete';", kPageWait);
}

TEST_F(PageSoak, ExpandingAFolderOfThirtyThousandFiles) {
  ASSERT_NO_FATAL_FAILURE(sign_in_alice());
  ASSERT_NO_FATAL_FAILURE(open_big());
  ASSERT_NO_FATAL_FAILURE(click_row("big"));
  ASSERT_TRUE(session_->wait_until("return document.body.innerText.includes('f00000.txt');")) << page_text();
  PELKO_ASSERT_APP_ALIVE("the listing shown");
  // The window is left alone, as a user reading the list would; the page keeps polling meanwhile.
  for (int second = 0; second < 60; ++second) {
    std::this_thread::sleep_for(1s);
    PELKO_ASSERT_APP_ALIVE("watching the listing, second " + std::to_string(second));
  }
  ASSERT_TRUE(page_answers(*session_));
  ASSERT_NO_FATAL_FAILURE(click_row("README.md"));
  EXPECT_TRUE(session_->wait_until("return !!document.querySelector(\"textarea[aria-label='README.md']\");"))
      << page_text();
  PELKO_ASSERT_APP_ALIVE("a file opened after the listing");
}

TEST_F(PageSoak, StormsReloadsAndPageRestarts) {
  const int rounds = soak_rounds(2);
  ASSERT_NO_FATAL_FAILURE(sign_in_alice());
  ASSERT_NO_FATAL_FAILURE(open_big());
  long commands = 0;
  long bytes = 0;
  long lines = 0;
  long skipped = 0;
  long page_peak = 0;
  // Each round's first batch runs beside a terminal flood: 15 MB in two million short lines, or 50 MB in lines
  // of two characters; the terminal sends the page a bounded share of it and says how much it left out.
  const std::string floods[] = {"seq 1 2000000", "yes | head -c 50000000"};
  for (int round = 0; round < rounds; ++round) {
    const std::string step = "round " + std::to_string(round);
    ASSERT_NO_FATAL_FAILURE(click_row("big"));
    for (int batch = 0; batch < 8; ++batch) {
      const bool flooded = batch == 0;
      const Json counts = storm(batch, 24, flooded ? floods[round % 2] : std::string());
      PELKO_ASSERT_APP_ALIVE(step + ", the storm");
      ASSERT_TRUE(counts.is_object() && !counts.contains("error")) << step << ": " << counts;
      EXPECT_EQ(counts["wrong"], 0) << step << ": " << counts;
      EXPECT_EQ(counts["ok"].get<long>() + counts["rejected"].get<long>(), flooded ? 26 : 25) << counts;
      if (flooded) {
        // Every line of the flood is either delivered or counted as left out.
        EXPECT_EQ(counts["lines"].get<long>() + counts["skipped"].get<long>(), round % 2 ? 25000000 : 2000000)
            << step << ": " << counts;
      }
      commands += counts["ok"].get<long>() + counts["rejected"].get<long>();
      bytes += counts["bytes"].get<long>();
      lines += counts["lines"].get<long>();
      skipped += counts["skipped"].get<long>();
    }
    page_peak = std::max(page_peak, page_peak_kib());

    leave_while_answering(true);
    commands += 44;
    PELKO_ASSERT_APP_ALIVE(step + ", the reload");
    ASSERT_TRUE(page_answers(*session_)) << step;
    ASSERT_NO_FATAL_FAILURE(open_big());

    leave_while_answering(false);
    commands += 44;
    PELKO_ASSERT_APP_ALIVE(step + ", leaving the page");
    ASSERT_TRUE(shows("Dự án của tôi")) << step << "\n" << page_text();
    ASSERT_NO_FATAL_FAILURE(open_big());
  }
  // Last, the page's process killed with answers on their way: the app lives on and loads its page again.
  // WebDriver's session ends with the page's process, so the app's own log tells that the page was loaded again.
  leave_while_answering(true);
  page_peak = std::max(page_peak, page_peak_kib());
  ASSERT_TRUE(kill_page_process());
  ASSERT_TRUE(eventually([&] { return session_->output().find("reloading the page") != std::string::npos; }, kPageWait))
      << session_->output();
  commands += 44;
  PELKO_ASSERT_APP_ALIVE("the end");
  std::cout << "[ SOAK ] rounds " << rounds << ", commands " << commands << ", answer bytes " << bytes
            << ", terminal lines delivered " << lines << " and left out " << skipped << ", app peak RSS "
            << memory_kib(app_, "VmHWM") / 1024 << " MB, page peak RSS " << page_peak / 1024 << " MB\n";
}

}  // namespace
}  // namespace pelko::testing

#endif
