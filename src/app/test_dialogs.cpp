/*
 * Serves test-build dialog answers by read-modify-write of one file: the whole JSON object is
 * read, one answer popped from the kind's queue, the question logged under "asked", and the object
 * written back.
 */
#include "app/test_dialogs.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "files/whole_file.hpp"
#include "support/log.hpp"

namespace pelko::app {
namespace {

Json read_answers(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A missing or unreadable file counts as no answers, so each dialog is answered as closed.
  if (!in) return Json::object();
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = json::parse(text.str());
  if (!parsed || !parsed->is_object()) {
    log::get("desktop").warn("test dialog answers: {} is not a JSON object; answering as if closed", file.string());
    return Json::object();
  }
  return std::move(*parsed);
}

void write_answers(const std::filesystem::path& file, const Json& answers) {
  if (auto written = files::write_atomic(file, json::dump(answers)); !written)
    log::get("desktop").warn("test dialog answers: cannot write {}: {}", file.string(), written.error().full());
}

}  // namespace

Json take_dialog_answer(const char* file, std::string_view kind, const Json& args) {
  Json answers = read_answers(file);
  const std::string key(kind);
  // Used when the queue is missing, empty or not an array.
  Json answer = kind == "message" ? Json("Cancel") : Json();
  if (answers.contains(key) && answers[key].is_array() && !answers[key].empty()) {
    answer = answers[key].front();
    // For example {"open": ["/a", "/b"]} yields "/a" and leaves ["/b"] for the next open dialog.
    answers[key].erase(answers[key].begin());
  }
  // A non-array "asked" is replaced, dropping what it held.
  if (!answers.contains("asked") || !answers["asked"].is_array()) answers["asked"] = Json::array();
  answers["asked"].push_back(Json{{"kind", key}, {"args", args}, {"answer", answer}});
  write_answers(file, answers);
  return answer;
}

std::optional<Json> test_dialog_answer(std::string_view kind, const Json& args) {
#ifdef PELKO_TEST_BUILD
  // An unset or empty variable means the real dialog.
  if (const char* file = std::getenv("PELKO_TEST_DIALOG_ANSWERS"); file && *file)
    return take_dialog_answer(file, kind, args);
#else
  (void)kind;
  (void)args;
#endif
  return std::nullopt;
}

}  // namespace pelko::app
