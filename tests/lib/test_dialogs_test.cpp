/*
 * Tests take_dialog_answer: it pops the front answer from the file's queue for the dialog's kind
 * and appends each call to "asked". When nothing is queued, or the file is missing or broken, it
 * answers as if the dialog were closed: "Cancel" for a message and null otherwise.
 */
#include "app/test_dialogs.hpp"

#include <gtest/gtest.h>

#include "helpers/temp_dir.hpp"

namespace pelko::lib {
namespace {

using namespace app;

using testing::TempDir;

// A missing or unparsable file becomes a null Json, so callers index it without failing.
Json file_json(const std::filesystem::path& p) { return json::parse(testing::read_file(p)).value_or(Json()); }

TEST(TestDialogAnswers, QueuesAreTakenInOrderPerKindAndEveryDialogIsRecorded) {
  TempDir dir;
  const auto file = dir.write("answers.json", R"({"open":["/tmp/a",null],"message":["Ok"],"save":["/tmp/out.md"]})");
  const std::string path = file.string();
  struct Step {
    const char* kind;
    Json expected;
  } steps[] = {
      {"open", "/tmp/a"},      {"message", "Ok"},     {"open", nullptr},
      {"save", "/tmp/out.md"}, {"message", "Cancel"},  // nothing queued: closed
      {"open", nullptr},       {"save", nullptr},
  };
  int n = 0;
  for (const auto& s : steps) {
    // The step number goes in as args, so each "asked" entry can be matched to its call.
    EXPECT_EQ(take_dialog_answer(path.c_str(), s.kind, Json{{"n", n}}), s.expected) << "step " << n;
    ++n;
  }
  const Json after = file_json(file);
  ASSERT_EQ(after["asked"].size(), std::size(steps));
  EXPECT_EQ(after["asked"][1], (Json{{"kind", "message"}, {"args", {{"n", 1}}}, {"answer", "Ok"}}));
  // Two open answers queued, both popped: the third open found nothing and answered null.
  EXPECT_TRUE(after["open"].empty());
}

TEST(TestDialogAnswers, MissingOrBrokenFileAnswersAsClosed) {
  TempDir dir;
  const std::string missing = (dir / "none.json").string();
  EXPECT_EQ(take_dialog_answer(missing.c_str(), "message", Json::object()), "Cancel");
  // A missing file is still created to hold the record of the call.
  EXPECT_EQ(file_json(missing)["asked"].size(), 1u);
  const std::string broken = dir.write("broken.json", "{not json").string();
  EXPECT_TRUE(take_dialog_answer(broken.c_str(), "open", Json::object()).is_null());
}

TEST(TestDialogAnswers, OnlyAnsweredWhenAFileIsNamed) {
  ::unsetenv("PELKO_TEST_DIALOG_ANSWERS");
  // Without the variable naming a file, no answer is given.
  EXPECT_FALSE(test_dialog_answer("open", Json::object()));
}

}  // namespace
}  // namespace pelko::lib
