#include "helpers/native_examples.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace pelko::testing {
namespace {

std::filesystem::path examples_file() {
  return std::filesystem::path(PELKO_SOURCE_DIR) / "ui" / "fixtures" / "native-examples.json";
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Tests run in parallel processes: writers take turns on the file (through a lock in the temporary folder, never
// beside the file in the source tree).
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path)
      : fd_(::open((std::filesystem::temp_directory_path() / (path.filename().string() + ".lock")).c_str(),
                   O_CREAT | O_RDWR, 0644)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

// What was seen, without what belongs to this machine and run: a test's temporary folder reads as a user's home
// folder and the fake agents' folder as the usual place of installed programs.
Json machine_free(const Json& value) {
  if (value.is_object() || value.is_array()) {
    Json out = value;
    for (auto& item : out) item = machine_free(item);
    return out;
  }
  if (!value.is_string()) return value;
  std::string text = value.get<std::string>();
  const std::string temp = (std::filesystem::temp_directory_path() / "pelko-test-").string();
  const std::string agents = std::string(PELKO_FIXTURES_DIR) + "/agents";
  if (text.starts_with(temp)) {
    std::size_t end = temp.size();
    while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
    text = "/home/lan" + text.substr(end);
  } else if (text.starts_with(agents)) {
    text = "/usr/local/bin" + text.substr(agents.size());
  }
  return text;
}

}  // namespace

Json example_shape(const Json& value) {
  if (value.is_object()) {
    Json shape = Json::object();
    for (const auto& [key, item] : value.items()) shape[key] = example_shape(item);
    return shape;
  }
  if (value.is_array()) return value.empty() ? Json::array() : Json::array({example_shape(value.front())});
  if (value.is_string()) return "string";
  if (value.is_boolean()) return "boolean";
  if (value.is_number()) return "number";
  return "null";
}

void check_native_example(const std::string& key, const Json& seen) {
  const auto path = examples_file();
  const char* write = std::getenv("PELKO_WRITE_EXAMPLES");
  if (write && std::string(write) == "1") {
    FileLock lock(path);
    Json all = json::parse(read_all(path)).value_or(Json::object());
    if (!all.is_object()) all = Json::object();
    // An example whose shape still holds is kept as it is, so the file changes only where the app's output did.
    if (all.contains(key) && example_shape(all[key]) == example_shape(seen)) return;
    all[key] = machine_free(seen);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << all.dump(2) << "\n";
    return;
  }
  const Json all = json::parse(read_all(path)).value_or(Json::object());
  const char* again =
      "; the page is tested against these examples: run this test again with PELKO_WRITE_EXAMPLES=1 to write what "
      "the app emits into ui/fixtures/native-examples.json, then check the page's screen tests against it";
  if (!all.is_object() || !all.contains(key)) {
    ADD_FAILURE() << "ui/fixtures/native-examples.json has no example \"" << key << "\" (seen: " << seen.dump() << ")"
                  << again;
    return;
  }
  EXPECT_EQ(example_shape(all[key]), example_shape(seen))
      << "the example \"" << key << "\" in ui/fixtures/native-examples.json is stale: the app now emits " << seen.dump()
      << again;
}

}  // namespace pelko::testing

namespace pelko::testing {

std::string native_event_key(const std::string& name, const Json& event) {
  std::string key = name;
  if (!event.is_object()) return key;
  if (event.contains("kind")) key += "/" + json::str(event, "kind");
  else if (event.contains("type")) key += "/" + json::str(event, "type");
  const Json* payload = json::find(event, "payload");
  if (!payload || !payload->is_object() || !event.contains("kind")) return key;
  // An agent event by its own kind; a status by its state and a tool call by its status, whose fields differ.
  if (event["kind"] == "event") key += "/" + json::str(*payload, "kind");
  else if (payload->contains("state")) key += "/" + json::str(*payload, "state");
  else if (payload->contains("status")) key += "/" + json::str(*payload, "status");
  // A question the policy says why it asks carries one field more.
  else if (event["kind"] == "approval" && payload->contains("reason")) key += "/reason";
  // A running tool call shows its arguments, whose fields are the tool's own.
  if (event["kind"] == "tool" && json::str(*payload, "status") == "running") key += "/" + json::str(*payload, "tool");
  return key;
}

void check_native_events(const std::vector<Json>& seen) {
  std::set<std::string> done;
  for (const auto& record : seen) {
    const Json& event = record["payload"];
    const std::string key = native_event_key(json::str(record, "name"), event);
    if (done.insert(key).second) check_native_example(key, event);
  }
}

}  // namespace pelko::testing
