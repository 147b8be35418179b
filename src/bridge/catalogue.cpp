/*
 * Builds the JSON catalogue of workspace tools offered to an agent and answers whether a name
 * belongs to it. Each entry is a name, a description and an object input schema, all assembled by
 * the `tool` helper. `tool_catalogue` builds a fresh array on every call. `is_catalogue_tool`
 * builds one copy on first use and scans it.
 */
#include "bridge/catalogue.hpp"

namespace pelko::bridge {

namespace {

// The one schema that every path argument shares; its description is the only place the agent
// learns that paths are relative to the project root.
Json path_arg() { return Json{{"type", "string"}, {"description", "Path relative to the project root"}}; }
Json text_arg() { return Json{{"type", "string"}}; }
// `required` is added only when given, so a tool whose arguments are all optional (list_dir,
// get_diff) has no "required" member at all rather than an empty array.
Json tool(const char* name, const char* description, Json properties, Json required = nullptr) {
  Json schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.is_null()) schema["required"] = std::move(required);
  return Json{{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

}  // namespace

Json tool_catalogue() {
  Json tools = Json::array();
  // workspace_info takes no arguments, so its properties are an empty object.
  tools.push_back(tool("workspace_info",
                       "OS, shell, project root name, git status summary and top-level entries of the user's project.",
                       Json::object()));
  tools.push_back(
      tool("list_dir", "List a directory (respects .gitignore).",
           Json{{"path", path_arg()}, {"depth", Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 3}}}}));
  tools.push_back(tool("glob", "Find files by glob pattern, e.g. src/**/*.ts", Json{{"pattern", text_arg()}},
                       Json::array({"pattern"})));
  tools.push_back(tool("grep", "Search file contents with a regex. Returns path:line:text matches.",
                       Json{{"pattern", text_arg()}, {"path", path_arg()}, {"glob", text_arg()}},
                       Json::array({"pattern"})));
  tools.push_back(
      tool("read_file", "Read a text file. Returns content with line numbers and sha256 (needed for edits).",
           Json{{"path", path_arg()}, {"offset", Json{{"type", "integer"}}}, {"limit", Json{{"type", "integer"}}}},
           Json::array({"path"})));
  // All three arguments are required, so a new file still passes expected_sha256, as the empty
  // string its description names.
  tools.push_back(tool("write_file",
                       "Create or overwrite a file. expected_sha256 must be the sha256 returned by read_file, or empty "
                       "for a new file.",
                       Json{{"path", path_arg()}, {"content", text_arg()}, {"expected_sha256", text_arg()}},
                       Json::array({"path", "content", "expected_sha256"})));
  tools.push_back(tool("edit_file", "Replace an exact, unique occurrence of old_string with new_string.",
                       Json{{"path", path_arg()},
                            {"old_string", text_arg()},
                            {"new_string", text_arg()},
                            {"replace_all", Json{{"type", "boolean"}}},
                            {"expected_sha256", text_arg()}},
                       Json::array({"path", "old_string", "new_string", "expected_sha256"})));
  tools.push_back(tool("delete_path", "Delete a file or empty directory (recoverable from checkpoints).",
                       Json{{"path", path_arg()}}, Json::array({"path"})));
  tools.push_back(tool("move_path", "Move/rename a file.", Json{{"from", text_arg()}, {"to", text_arg()}},
                       Json::array({"from", "to"})));
  tools.push_back(tool(
      "run_command",
      "Run a shell command in the project (user approval may be required). Returns exit code and "
      "output.",
      Json{{"command", text_arg()}, {"cwd", path_arg()}, {"timeout_s", Json{{"type", "integer"}, {"maximum", 600}}}},
      Json::array({"command"})));
  tools.push_back(
      tool("get_diff", "Diff of the project against the session baseline checkpoint.", Json{{"path", path_arg()}}));
  return tools;
}

bool is_catalogue_tool(std::string_view name) {
  // Built once on the first call as a function-local static, whose initialisation is thread-safe;
  // every later call scans the same eleven entries.
  static const Json catalogue = tool_catalogue();
  // The match is exact, so a name that still carries a prefix such as "mcp__ws__" is not a
  // catalogue tool.
  for (const auto& t : catalogue)
    if (t["name"].get_ref<const std::string&>() == name) return true;
  return false;
}

}  // namespace pelko::bridge
