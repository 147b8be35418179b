#pragma once
// The language of this process's own message catalogues: the toolkit's words (GTK's file chooser: "Recent",
// "Home", "Name", "Size", "Cancel"…) come from its gettext catalogue, chosen by LANGUAGE, which gettext ignores
// while the message locale is plain "C". The app speaks one language, so the toolkit is given it too.
#include <string>

namespace pelko::platform {

// Sets the locale from the environment as the toolkit would (call it in its place, before the toolkit starts, and
// keep the toolkit from setting it again), then makes the messages of this process speak `language` ("vi"):
// LANGUAGE is set, and a plain "C" message locale becomes "C.UTF-8". Numbers, dates and sorting keep the
// environment's locale, and child processes get the LANGUAGE the app was started with (or none).
void use_messages_language(const std::string& language);

// Undoes use_messages_language: the environment's LANGUAGE and the locale as they were (tests).
void restore_messages_language();

}  // namespace pelko::platform
