#include "app/startup.hpp"

#include <curl/curl.h>
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "api/base_url.hpp"
#include "app/keep_awake.hpp"
#include "bridge/entry.hpp"
#include "config/app_config.hpp"
#include "platform/app_data_dir.hpp"
#include "platform/data_dir.hpp"
#include "platform/instance_lock.hpp"
#include "platform/single_instance.hpp"
#include "platform/this_process.hpp"
#include "runtime/runtime.hpp"
#include "seller/sessions_dir.hpp"
#include "state/app_state.hpp"
#include "support/log.hpp"

namespace pelko::app {
namespace {

[[noreturn]] void fatal(const char* message, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", message, detail.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// Starts the keep-awake thread; on failure the sender is dropped and keep-awake requests are ignored.
std::optional<runtime::Sender<bool>> start_keep_awake() {
  auto [tx, rx] = runtime::queue<bool>();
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

// One instance per user: the first launch holds the guard; a later one hands its arguments and working folder over
// to the running app and ends. Without a guard to hold (no private runtime folder) the app still starts; a running
// app that never takes the launch is said, and this launch ends rather than run beside it on the same data.
enum class Launch { start, handed_over, refused };

// One guard per data folder: profiles run side by side, and a later launch of one brings that profile's window
// forward. A profile's guard is named after its data folder (FNV-1a of the path), since the same profile name under
// another home (another data folder) is another app.
std::string instance_name(const std::optional<std::string>& profile) {
  if (!profile) return config::app().identifier;
  const std::filesystem::path data = platform::app_data_dir();
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : data.native()) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return config::app().identifier + "-" + hex;
}

Launch hand_over_to_running_instance(const std::vector<std::string>& args, const std::optional<std::string>& profile,
                                     std::unique_ptr<platform::SingleInstance>& held, Frontend& frontend) {
  Json message = {{"args", args}, {"cwd", std::filesystem::current_path().string()}};
  auto claimed = platform::SingleInstance::claim(instance_name(profile), json::dump(message));
  if (!claimed) {
    if (claimed.error().detail<platform::InstanceNotAnswering>()) {
      log::get().warn("{}", claimed.error().full());
      frontend.refuse(
          "Pelko đang chạy nhưng không trả lời nên không mở thêm được cửa sổ nào. Hãy đợi một lát rồi mở lại; nếu "
          "vẫn vậy, hãy đóng Pelko đang chạy.");
      return Launch::refused;
    }
    log::get().warn("{}; starting without the single-instance guard", claimed.error().full());
    return Launch::start;
  }
  auto& instance = *claimed;
  if (!instance) return Launch::handed_over;
  held = std::make_unique<platform::SingleInstance>(std::move(*instance));
  return Launch::start;
}

}  // namespace

bool is_bridge_invocation(const std::vector<std::string>& args) {
  return args.size() >= 2 && args[1] == "--mcp-bridge";
}

namespace {

const char* const kUsage =
    "Cách dùng: pelko [--help] [--version]\n"
    "\n"
    "Ứng dụng Pelko trên máy tính: thuê hoặc cho thuê thời gian của tác tử lập trình AI.\n"
    "Mở lại Pelko khi nó đang chạy với cùng hồ sơ (cùng PELKO_PROFILE, hoặc cùng không đặt) sẽ đưa cửa sổ\n"
    "đó lên trước thay vì mở thêm; với hồ sơ khác, Pelko chạy riêng trong một cửa sổ khác.\n"
    "\n"
    "  --help, -h   In hướng dẫn này rồi thoát\n"
    "  --version    In phiên bản rồi thoát\n"
    "\n"
    "Biến môi trường:\n"
    "  PELKO_PROFILE   Tên hồ sơ (chỉ chữ cái ASCII và chữ số): thư mục dữ liệu và kho khóa riêng\n"
    "  PELKO_API_URL   Địa chỉ máy chủ khác\n"
    "  PELKO_LOG       Mức ghi nhật ký (ví dụ debug)\n";

// The options the executable knows; "--automation" lets WebDriver drive the window of a test build (a release
// build starts as usual).
bool known_option(const std::string& arg) {
  return arg == "--help" || arg == "-h" || arg == "--version" || arg == "--automation";
}

}  // namespace

std::optional<std::string> command_line_answer(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--version") return std::string("Pelko ") + PELKO_VERSION + "\n";
    if (args[i] == "--help" || args[i] == "-h") return std::string(kUsage);
  }
  return std::nullopt;
}

std::optional<std::string> command_line_refusal(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-' || known_option(arg)) continue;
    return "pelko: không có tùy chọn \"" + arg + "\"\n\n" + kUsage;
  }
  return std::nullopt;
}

std::optional<std::string> start_up_refusal() {
  if (const char* raw = std::getenv("PELKO_PROFILE"); raw && *raw && !platform::is_valid_profile(raw)) {
    const std::string name(raw);
    if (name.size() > platform::kMaxProfileLength)
      return "PELKO_PROFILE dài " + std::to_string(name.size()) +
             " ký tự, quá dài để làm tên hồ sơ: tên hồ sơ dài tối đa " + std::to_string(platform::kMaxProfileLength) +
             " ký tự (nó là một phần tên thư mục dữ liệu). Pelko không chạy với hồ sơ mặc định thay cho hồ sơ này.";
    return "PELKO_PROFILE=\"" + name +
           "\" không phải tên hồ sơ hợp lệ: tên hồ sơ chỉ gồm chữ cái ASCII và chữ số (A–Z, a–z, 0–9). Pelko không "
           "chạy với hồ sơ mặc định thay cho hồ sơ này.";
  }
  const auto dir = platform::app_data_dir();
  if (auto problem = platform::writable_dir_problem(dir))
    return "Không ghi được vào thư mục dữ liệu " + dir.string() + " (" + *problem +
           "). Pelko cần thư mục này để lưu phiên làm việc và nhật ký; hãy kiểm tra quyền và dung lượng đĩa.";
  return std::nullopt;
}

void Frontend::refuse(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

int process_main(int argc, char** argv, Frontend& frontend) {
  // A peer that goes away must show up as a write error, never kill the process.
  platform::ignore_broken_pipes();
  platform::keep_freed_memory_for_reuse();
  std::vector<std::string> args(argv, argv + argc);
  if (is_bridge_invocation(args)) {
    const std::string pipe = args.size() > 2 ? args[2] : std::string();
    const std::string token = args.size() > 3 ? args[3] : std::string();
    return bridge::main_entry_runtime(pipe, token);
  }
  if (auto refusal = command_line_refusal(args)) {
    std::fputs(refusal->c_str(), stderr);
    return 2;
  }
  if (auto answer = command_line_answer(args)) {
    std::fputs(answer->c_str(), stdout);
    return 0;
  }
  return run(frontend, args);
}

int run(Frontend& frontend, const std::vector<std::string>& args) {
  log::init();

  if (auto refusal = start_up_refusal()) {
    frontend.refuse(*refusal);
    return 1;
  }
  const auto profile = platform::profile_name();
  if (profile) {
    const auto file = platform::app_data_dir() / "instance.lock";
    if (auto lock = platform::hold_instance_lock(file); !lock) {
      if (!lock.error().detail<platform::LockBusy>()) {
        // The app itself could not start: the words name the file and quote the system's message.
        log::get().error("profile lock: {}", lock.error().full());
        frontend.refuse("Không khóa được hồ sơ " + *profile + " (" + file.string() + "): " + lock.error().root());
        return 1;
      }
      log::get().warn("Pelko profile '{}' is already running \u2013 exiting this duplicate instance.", *profile);
      // The running window comes forward, as for a launch without a profile.
      if (frontend.single_instance()) {
        std::unique_ptr<platform::SingleInstance> not_kept;
        hand_over_to_running_instance(args, profile, not_kept, frontend);
      }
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

  std::unique_ptr<platform::SingleInstance> instance;
  if (frontend.single_instance()) {
    switch (hand_over_to_running_instance(args, profile, instance, frontend)) {
      case Launch::handed_over:
        return 0;
      case Launch::refused:
        return 1;
      case Launch::start:
        break;
    }
  }

  // This is the profile's only instance now: what the sessions of one that crashed left on disk goes.
  seller::sweep_leftovers();

  // One blocking pool for everything that waits: git, file walks, the keyring and HTTP exchanges.
  runtime::Runtime rt{0, 16};
  auto core = std::make_unique<Core>(std::move(app_state), rt, std::move(instance));
  const int status = frontend.run(*core);
  rt.stop();
  // The core lets go of the state and what it holds (the gateway link, session queues) while the runtime still
  // exists: a task that this wakes is only queued on the stopped runtime, never completed into one that is gone.
  core.reset();
  return status;
}

}  // namespace pelko::app
