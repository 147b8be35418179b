#include "lib/startup.hpp"

#include <curl/curl.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <thread>

#include "api/base_url.hpp"
#include "bridge/entry.hpp"
#include "lib/keep_awake.hpp"
#include "platform/instance_lock.hpp"
#include "state/app_state.hpp"
#include "state/data_dir.hpp"
#include "support/log.hpp"

namespace pelko::lib {
namespace {

[[noreturn]] void fatal(const char* message, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", message, detail.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// Starts the keep-awake thread; on failure the sender is dropped and keep-awake requests are ignored.
std::optional<runtime::Sender<bool>> start_keep_awake() {
  auto [tx, rx] = runtime::channel<bool>();
  try {
    std::thread worker([rx = std::move(rx)]() mutable {
      pthread_setname_np(pthread_self(), "pelko-keep-awak");  // the kernel keeps 15 characters
      keep_awake_worker(std::move(rx));
    });
    worker.detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return std::move(tx);
}

}  // namespace

bool is_bridge_invocation(const std::vector<std::string>& args) {
  return args.size() >= 2 && args[1] == "--mcp-bridge";
}

int process_main(int argc, char** argv, Frontend& frontend) {
  // A peer that goes away must show up as a write error, never kill the process.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  if (is_bridge_invocation(args)) {
    const std::string pipe = args.size() > 2 ? args[2] : std::string();
    const std::string token = args.size() > 3 ? args[3] : std::string();
    return bridge::main_entry_runtime(pipe, token);
  }
  return run(frontend);
}

int run(Frontend& frontend) {
  log::init();

  const auto profile = state::profile_name();
  if (profile) {
    if (!platform::hold_instance_lock(state::app_data_dir() / "instance.lock")) {
      log::get()->warn("Pelko profile '{}' is already running \u2013 exiting this duplicate instance.", *profile);
      return 0;
    }
  }

  if (const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    fatal("http client", curl_easy_strerror(rc));

  auto app_state = std::make_shared<state::AppState>();
  app_state->api.base_url = api::base_url();
  {
    auto sender = start_keep_awake();
    std::lock_guard l(app_state->seller->keep_awake_tx.m);
    app_state->seller->keep_awake_tx.sender = std::move(sender);
  }

  if (!profile && frontend.hand_over_to_running_instance()) return 0;

  runtime::Runtime rt;
  const int status = frontend.run(app_state, rt);
  rt.stop();
  // The state lets go of what it holds (the gateway link, session queues) while the runtime still exists: a task
  // that this wakes is only queued on the stopped runtime, never completed into one that is gone.
  app_state.reset();
  return status;
}

}  // namespace pelko::lib
