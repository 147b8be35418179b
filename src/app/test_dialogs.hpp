#pragma once
// Answers for the window's native dialogs (folder picker, message box, save dialog) that WebDriver cannot drive.
// Only a test build has them: there, when PELKO_TEST_DIALOG_ANSWERS names a file, no native dialog is shown and
// each one takes its answer from that file instead. A release build always shows the real dialog.
//
// The file is a JSON object: {"open": [...], "message": [...], "save": [...]}, one queue of answers per kind of
// dialog, taken first to last. An "open" answer is what the page gets (a path, a list of paths, or null for
// "cancelled"); a "message" answer is "Ok" or "Cancel"; a "save" answer is the path to write, or null. Any of them
// may be {"press": label}: the window then shows the real dialog and presses its button with that label. A kind
// whose queue is empty is answered as if the user closed the dialog (null, or "Cancel"). Every dialog asked is
// appended to the file's "asked" list as {"kind", "args", "answer"}, so a test sees what the user would have been
// shown. A test may write the file at any time before the dialog opens; the app rewrites it (atomically) after
// each answer.
#include <optional>
#include <string_view>

#include "support/json.hpp"

namespace pelko::app {

// nullopt: show the real dialog (a release build, or no answer file named). Otherwise the dialog's answer, already
// recorded in the file. Runs on the window's thread.
std::optional<Json> test_dialog_answer(std::string_view kind, const Json& args);

// The queue logic on a file named explicitly (tests of the app itself use it directly).
Json take_dialog_answer(const char* file, std::string_view kind, const Json& args);

}  // namespace pelko::app
