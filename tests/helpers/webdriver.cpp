/*
 * WebDriverSession starts WebKitWebDriver on a local port and opens a session whose browser is the
 * app binary run with "--automation". Every command then goes through request(), which sends JSON
 * over HTTP, unwraps the reply's "value" and leaves any failure in last_error_. get and post add
 * the session prefix. execute runs synchronous scripts directly; for asynchronous ones it keeps
 * the answer in a window slot and polls that slot through wait_until. The destructor ends the
 * session, kills the driver and fails the test when the driver's output holds a sanitizer report.
 */
#include "helpers/webdriver.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

#include "assets/embedded.hpp"
#include "helpers/fixtures.hpp"

namespace pelko::testing {
namespace {

// curl write callback: appends each chunk to the std::string given as CURLOPT_WRITEDATA. It must
// return size * count, because any other count makes curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

// Takes the earliest hit of the three markers; std::min works with misses because npos is the
// largest size_t. It then backs up to the start of that line so the sanitizer's prefix is kept:
// for "x\n==7==ERROR: AddressSanitizer", first is 7, the newline is at 1, and the report starts at
// 2.
std::string sanitizer_report(const std::string& log, std::size_t limit) {
  std::size_t first = std::string::npos;
  for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", ": runtime error: "})
    first = std::min(first, log.find(marker));
  if (first == std::string::npos) return "";
  const std::size_t line = log.rfind('\n', first);
  return log.substr(line == std::string::npos ? 0 : line + 1, limit);
}

// Returns the first reason that applies, checked in order: the embedded page (a real one has an
// asset under "assets/index-"), then $DISPLAY, then a WebKitWebDriver on PATH.
std::string real_window_unavailable() {
  bool real_page = false;
  for (const auto& asset : assets::table())
    if (std::string_view(asset.path).starts_with("assets/index-")) real_page = true;
  if (!real_page) return "this build embeds the stand-in page, not the real one";
  if (!std::getenv("DISPLAY")) return "needs a display (run under scripts/with-test-services.sh)";
  if (std::system("command -v WebKitWebDriver >/dev/null 2>&1") != 0) return "no WebKitWebDriver";
  return "";
}

WebDriverSession::WebDriverSession(const EnvOverrides& env) {
  const int port = free_port();
  base_ = "http://127.0.0.1:" + std::to_string(port);
  driver_ = std::make_unique<Process>(
      std::vector<std::string>{"WebKitWebDriver", "--host=127.0.0.1", "--port=" + std::to_string(port)}, env);
  const Json caps = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions", {{"binary", app_exe()}, {"args", Json::array({"--automation"})}}}}}}}};
  // The driver takes a moment to listen (long on a busy machine).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Retries the session request until a sessionId comes back or 60 s pass.
  while (session_.empty() && std::chrono::steady_clock::now() < deadline) {
    auto value = request("POST", "/session", json::dump(caps));
    if (value && value->is_object() && value->contains("sessionId")) {
      session_ = (*value)["sessionId"].get<std::string>();
      break;
    }
    // Only transport failures are retried, since request() prefixes them with "connect: ". A
    // WebDriver error reply or a bad reply stops the loop at once.
    if (!last_error_.empty() && last_error_.find("connect") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // ok() stays false; the driver's output is added because it usually holds the app's or driver's
  // own complaint.
  if (session_.empty()) failure_ = last_error_ + "\n" + driver_->output();
}

WebDriverSession::~WebDriverSession() {
#ifdef __SANITIZE_ADDRESS__
  // The driver kills the app when the session ends. A sanitizer build's app is ended first as a logout ends it (the
  // window closed, the page's storage let settle), so that a fault on that road is reported, and let finish.
  if (const pid_t app = app_pid(); app > 0) {
    ::kill(app, SIGTERM);
    // Waits up to 60 s for the app to exit before the session is deleted, so its sanitizer output
    // reaches the driver's log.
    eventually([app] { return process_gone(app); }, std::chrono::seconds(60));
  }
#endif
  // DELETE is sent only when a session was opened; the driver is killed in any case.
  if (!session_.empty()) request("DELETE", "/session/" + session_, "");
  driver_->kill();
  // Scanned last, after the driver has been killed.
  if (const std::string report = sanitizer_report(driver_->output()); !report.empty())
    ADD_FAILURE() << "the app's sanitizer reported a fault:\n" << report;
}

pid_t WebDriverSession::app_pid() const {
  std::error_code ec;
  const auto tasks = std::filesystem::path("/proc") / std::to_string(driver_->pid()) / "task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;) {
      std::ifstream exe_name(std::filesystem::path("/proc") / std::to_string(child) / "comm");
      std::string comm;
      exe_name >> comm;
      if (comm == "pelko") return child;
    }
  }
  return 0;
}

std::optional<Json> WebDriverSession::get(const std::string& path) {
  return request("GET", "/session/" + session_ + path, "");
}

std::optional<Json> WebDriverSession::post(const std::string& path, const Json& body) {
  return request("POST", "/session/" + session_ + path, json::dump(body));
}

std::optional<Json> WebDriverSession::execute(const std::string& script, bool async) {
  if (!async) return post("/execute/sync", Json{{"script", script}, {"args", Json::array()}});
  // WebDriver's own asynchronous scripts end at its script limit (30 s by default), which the app's work may take on
  // a busy machine. The script is started instead, its answer kept in the page, and the page asked until it is there.
  const std::string slot = json::dump(Json("__pelkoAsync" + std::to_string(++async_scripts_)));
  // The callback is the script's only argument, so arguments[0] is its last one. undefined becomes
  // null so the answer survives JSON.
  auto started = post("/execute/sync", Json{{"script", "window[" + slot +
                                                           "] = {pending: true};"
                                                           "(function () {" +
                                                           script +
                                                           "\n}).call(null, (value) => {"
                                                           "  window[" +
                                                           slot +
                                                           "] = {value: value === undefined ? null : value};"
                                                           "});"},
                                            {"args", Json::array()}});
  if (!started) return std::nullopt;
  // A missing slot also ends the wait; this happens when the page was reloaded or left, and the
  // check below reports it.
  if (!wait_until("const s = window[" + slot + "]; return !s || !s.pending;", kAsyncScriptLimit)) {
    last_error_ = "the script had not finished after " + std::to_string(kAsyncScriptLimit.count()) + " s";
    return std::nullopt;
  }
  // Reads and deletes the slot. The value is wrapped in a one-element array so that a script
  // answering null differs from a missing slot.
  auto answer = execute("const s = window[" + slot + "]; delete window[" + slot + "]; return s ? [s.value] : null;");
  if (!answer) return std::nullopt;
  if (!answer->is_array() || answer->size() != 1) {
    last_error_ = "the page was left before the script finished";
    return std::nullopt;
  }
  return (*answer)[0];
}

// Only a JSON true ends the wait; errors and other values are retried every 50 ms. A request
// started just before the deadline can run past it.
bool WebDriverSession::wait_until(const std::string& script, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto v = execute(script);
    if (v && v->is_boolean() && v->get<bool>()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::optional<Json> WebDriverSession::request(const std::string& method, const std::string& path,
                                              const std::string& body) {
  // Cleared first so a caller never sees the error of an earlier request.
  last_error_.clear();
  CURL* curl = curl_easy_init();
  std::string response;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  const std::string url = base_ + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // The driver is on loopback, so no proxy from the environment must be used.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  // Only POST carries a body; GET and DELETE send none.
  if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  const CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    // The constructor's retry loop depends on the "connect" wording.
    last_error_ = std::string("connect: ") + curl_easy_strerror(rc);
    return std::nullopt;
  }
  auto parsed = json::parse(response);
  if (!parsed || !parsed->is_object()) {
    last_error_ = "bad reply: " + response;
    return std::nullopt;
  }
  // W3C replies wrap every result in "value"; an error is an object with "error" and "message".
  Json value = (*parsed)["value"];
  if (value.is_object() && value.contains("error") && value.contains("message")) {
    last_error_ = json::dump(value);
    return std::nullopt;
  }
  return value;
}

}  // namespace pelko::testing
