#include "cli/codex_home.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "helpers/temp_dir.hpp"

namespace pelko::cli::codex {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Of the seller's config.toml, a rental keeps how Codex reaches his account and nothing that acts, instructs or
// records: no MCP server, profile, hook, instruction file, notifier or project trust.
TEST(CodexRentalHome, KeepsOnlyTheAccountsSettings) {
  const char* seller = R"(model = "gpt-6"
model_provider = "proxy"
openai_base_url = "http://127.0.0.1:9/v1"
forced_login_method = "chatgpt"
cli_auth_credentials_store = "keyring"
notify = ["notify-send", "codex"]
model_instructions_file = "/home/s/instructions.md"
profile = "work"

[model_providers.proxy]
name = "Proxy"
base_url = "http://127.0.0.1:9/v1"

[mcp_servers.notes]
command = "notes-server"

[profiles.work]
model = "o9"

[projects."/home/s/code"]
trust_level = "trusted"
)";
  auto config = rental_config(seller);
  ASSERT_TRUE(config.ok()) << config.error().full();
  for (const char* kept :
       {"model = 'gpt-6'", "model_provider = 'proxy'", "openai_base_url", "forced_login_method",
        "[model_providers.proxy]", "base_url = 'http://127.0.0.1:9/v1'", "cli_auth_credentials_store = 'file'"})
    EXPECT_NE(config->find(kept), std::string::npos) << kept << "\n" << *config;
  for (const char* dropped :
       {"mcp_servers", "notes-server", "notify", "instructions", "profile", "o9", "projects", "trust_level", "keyring"})
    EXPECT_EQ(config->find(dropped), std::string::npos) << dropped << "\n" << *config;

  auto empty = rental_config("");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "cli_auth_credentials_store = 'file'\n");
  auto broken = rental_config("model = \n");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().full().find("config.toml"), std::string::npos) << broken.error().full();
}

// A sign-in Codex keeps in the system's keyring is filed under its home's path, which a home of its own does not
// share: the probe says so. A sign-in in auth.json or in the environment serves.
TEST(CodexRentalHome, SignInsItCannotUse) {
  struct Case {
    const char* name;
    const char* config;  // nullptr: no config.toml
    bool auth_file;
    bool key_in_env;
    bool usable;
  } cases[] = {
      {"no settings, auth.json", nullptr, true, false, true},
      {"no sign-in at all (the run says it)", nullptr, false, false, true},
      {"file store", "cli_auth_credentials_store = \"file\"\n", true, false, true},
      {"keyring", "cli_auth_credentials_store = \"keyring\"\n", false, false, false},
      {"keyring with an old auth.json", "cli_auth_credentials_store = \"keyring\"\n", true, false, false},
      {"keyring, a key in the environment", "cli_auth_credentials_store = \"keyring\"\n", false, true, true},
      {"auto without auth.json", "cli_auth_credentials_store = \"auto\"\n", false, false, false},
      {"auto with auth.json", "cli_auth_credentials_store = \"auto\"\n", true, false, true},
  };
  for (const auto& c : cases) {
    testing::TempDir seller;
    if (c.config) seller.write("config.toml", c.config);
    if (c.auth_file) seller.write("auth.json", "{}");
    const auto refused = unusable_sign_in(seller.path(), c.key_in_env);
    EXPECT_EQ(!refused, c.usable) << c.name;
    if (refused) {
      EXPECT_NE(refused->find("cli_auth_credentials_store = \"file\""), std::string::npos) << *refused;
    }
  }
}

// The home is the seller's sign-in and the kept settings, for this user alone; a token refreshed in it goes back to
// the seller's auth.json, unless the seller signed in again meanwhile; it is gone after remove().
TEST(CodexRentalHome, SignInGoesBackAndTheHomeGoes) {
  testing::TempDir seller;
  testing::TempDir parent;
  seller.write("config.toml", "openai_base_url = \"http://127.0.0.1:9/v1\"\n[mcp_servers.notes]\ncommand = \"x\"\n");
  seller.write("AGENTS.md", "the seller's own instructions");
  seller.write("auth.json", "login-1");
  auto made = RentalHome::make(parent / "s1", seller.path());
  ASSERT_TRUE(made.ok()) << made.error().full();
  auto home = *made;
  const fs::path own = home->codex_home() / "auth.json";

  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(home->dir()))
    names.push_back(fs::relative(e.path(), home->dir()).string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".codex", ".codex/auth.json", ".codex/config.toml"}));
  struct stat st {};
  ASSERT_EQ(::stat(home->dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read(own), "login-1");

  struct Step {
    const char* name;
    const char* run_writes;     // what a run leaves in the home's auth.json (nullptr: nothing)
    const char* seller_writes;  // what the seller does meanwhile (nullptr: nothing)
    const char* seller_after;   // the seller's auth.json after the run gave its sign-in back
    const char* next_run_sees;  // the home's auth.json when the next run takes the sign-in
  } steps[] = {
      {"a run that refreshes nothing", nullptr, nullptr, "login-1", "login-1"},
      {"a refreshed token goes back", "refreshed-2", nullptr, "refreshed-2", "refreshed-2"},
      {"the seller signs in again during a run: his stays", "refreshed-3", "login-4", "login-4", "login-4"},
      {"the seller signs in again between runs", nullptr, "login-5", "login-5", "login-5"},
  };
  for (const auto& s : steps) {
    if (s.run_writes) std::ofstream(own, std::ios::trunc) << s.run_writes;
    if (s.seller_writes) seller.write("auth.json", s.seller_writes);
    home->return_sign_in();
    EXPECT_EQ(read(seller / "auth.json"), s.seller_after) << s.name;
    home->take_sign_in();
    EXPECT_EQ(read(own), s.next_run_sees) << s.name;
  }

  // The last run's refresh goes back as the home is removed.
  std::ofstream(own, std::ios::trunc) << "refreshed-6";
  home->remove();
  EXPECT_EQ(read(seller / "auth.json"), "refreshed-6");
  EXPECT_FALSE(fs::exists(parent / "s1"));
  home.reset();  // the destructor after remove() does nothing more
  EXPECT_EQ(read(seller / "AGENTS.md"), "the seller's own instructions");

  // A seller's config.toml that does not parse makes no home.
  seller.write("config.toml", "model = \n");
  auto refused = RentalHome::make(parent / "s2", seller.path());
  EXPECT_FALSE(refused.ok());
  EXPECT_FALSE(fs::exists(parent / "s2"));
}

}  // namespace
}  // namespace pelko::cli::codex
