/*
 * Connects the command table to whichever front end has subscribed. Core owns the app state and a
 * shared Handle. Each call builds an Invoker from the state, the handle and the runtime's
 * executor, then turns the command's result into an Answer for the caller's callback. Events,
 * window requests and quits from commands go through Handle to the current Subscriber, which can
 * be replaced at any time under a mutex.
 */
#include "app/core.hpp"

#include <mutex>

#include "app/registry.hpp"
#include "app/shell.hpp"
#include "app/test_dialogs.hpp"
#include "lib/app_handle.hpp"
#include "platform/app_data_dir.hpp"
#include "platform/single_instance.hpp"
#include "runtime/runtime.hpp"

namespace pelko::app {

// The app as the commands see it: every event and request goes to the subscriber of the moment.
class Core::Handle final : public lib::AppHandle {
 public:
  // A replacement takes effect for the next event; a call that already holds the old subscriber
  // finishes with it.
  void subscribe(std::shared_ptr<Subscriber> subscriber) {
    std::lock_guard l(m_);
    subscriber_ = std::move(subscriber);
  }

  void emit_text(std::string_view event, std::string payload_json) override {
    if (auto s = subscriber()) s->event(event, std::move(payload_json));
  }
  void show_main_window() override {
    if (auto s = subscriber()) s->show_window();
  }
  // With no subscriber, it falls back to AppHandle's own exit.
  void exit(int status) override {
    if (auto s = subscriber()) s->quit(status);
    else AppHandle::exit(status);
  }

 private:
  // Returns a copy taken under the lock. The subscriber is then called outside the lock and stays
  // alive during the call even if it is replaced meanwhile.
  std::shared_ptr<Subscriber> subscriber() {
    std::lock_guard l(m_);
    return subscriber_;
  }

  std::mutex m_;
  std::shared_ptr<Subscriber> subscriber_;
};

void Subscriber::quit(int status) { Core::end(status); }

Core::Core(std::shared_ptr<state::AppState> state, runtime::Runtime& runtime,
           std::unique_ptr<platform::SingleInstance> instance)
    : state_(std::move(state)),
      handle_(std::make_shared<Handle>()),
      runtime_(runtime),
      instance_(std::move(instance)) {}

Core::~Core() = default;

void Core::subscribe(std::shared_ptr<Subscriber> subscriber) { handle_->subscribe(std::move(subscriber)); }

// An unknown command is answered through the same reply wrapper as a command's own rejection.
void Core::call(std::string_view name, Json args, AnswerFn answer) const {
  ReplyFn reply = [answer = std::move(answer)](lib::CommandResult result) {
    const bool ok = result.ok();
    answer(Answer(ok, std::move(result).take_text()));
  };
  if (!invoke_handler(Invoker{state_, handle_, runtime_.executor()}, name, std::move(args), reply))
    reply(lib::reject(not_found_text(name)));
}

Answer Core::not_found(std::string_view name) { return Answer::rejected(not_found_text(name)); }

std::filesystem::path Core::data_folder() const { return platform::app_data_dir(); }

bool Core::hide_on_close() const { return should_hide_on_close(*state_); }

void Core::tray_item(std::string_view id) const { on_tray_menu_event(*handle_, *state_, id); }

void Core::serve_later_launches(std::function<bool()> take) {
  if (instance_) instance_->serve([take = std::move(take)](const std::string&) { return take(); });
}

void Core::second_launch() const { on_second_instance(*handle_); }

std::optional<Json> Core::test_dialog_answer(std::string_view kind, const Json& args) {
  return app::test_dialog_answer(kind, args);
}

// Uses NullAppHandle's exit, so ending does not depend on a subscriber being present.
void Core::end(int status) { lib::NullAppHandle().exit(status); }

}  // namespace pelko::app
