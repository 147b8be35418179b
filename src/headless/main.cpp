// The headless driver: the app's start-up without a window. It serves the command registry over standard input and
// output, one JSON object a line:
//   in:  {"id": 7, "cmd": "login", "args": {...}}
//   out: {"id": 7, "ok": true, "result": ...} or {"id": 7, "ok": false, "error": "..."}
//        {"event": "gateway", "payload": {...}} for every native event.
// Calls are read and dispatched one at a time on the reading thread (sync commands finish before the next line is
// read); async results come back as they finish. At the end of input the driver waits for outstanding calls.
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>

#include "app/core.hpp"
#include "support/json.hpp"

namespace {

using namespace pelko;

class LineWriter {
 public:
  void write(const std::string& line) {
    std::lock_guard l(m_);
    std::cout << line << '\n' << std::flush;
  }

 private:
  std::mutex m_;
};

class HeadlessEvents final : public app::Subscriber {
 public:
  explicit HeadlessEvents(LineWriter& out) : out_(out) {}
  void event(std::string_view name, std::string payload_json) override {
    out_.write("{\"event\":" + json::dump(Json(std::string(name))) + ",\"payload\":" + payload_json + "}");
  }

 private:
  LineWriter& out_;
};

class HeadlessFrontend final : public app::Frontend {
 public:
  int run(app::Core& core) override {
    LineWriter out;
    core.subscribe(std::make_shared<HeadlessEvents>(out));
    std::mutex m;
    std::condition_variable cv;
    std::size_t pending = 0;

    out.write(R"({"ready":true})");
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty()) continue;
      auto msg = json::parse(line);
      if (!msg || !msg->is_object()) {
        out.write(R"({"id":null,"ok":false,"error":"invalid request line"})");
        continue;
      }
      const Json id = msg->contains("id") ? (*msg)["id"] : Json();
      const std::string cmd = json::str(*msg, "cmd");
      Json args = msg->contains("args") ? (*msg)["args"] : Json::object();
      {
        std::lock_guard l(m);
        ++pending;
      }
      auto reply = [&, id](app::Answer answer) {
        const bool ok = answer.ok();
        const std::string payload = std::move(answer).take_text();
        std::string text = "{\"id\":" + json::dump(id) + ",\"ok\":" + (ok ? "true" : "false") +
                           (ok ? ",\"result\":" + payload : ",\"error\":" + json::dump(Json(payload))) + "}";
        out.write(text);
        std::lock_guard l(m);
        --pending;
        cv.notify_all();
      };
      core.call(cmd, std::move(args), reply);
    }
    std::unique_lock l(m);
    cv.wait(l, [&] { return pending == 0; });
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  HeadlessFrontend frontend;
  return pelko::app::process_main(argc, argv, frontend);
}
