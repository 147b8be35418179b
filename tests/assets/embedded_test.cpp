/*
 * Checks the embedded web assets and the tool that builds them. Route lookup falls back to the
 * page shell for any unknown path. Every embedded file, icons included, decompresses to its
 * recorded size. The embed tool refuses an empty or missing page folder and writes SHA-256 hashes
 * of inline scripts into its table. The content security policy places those hashes in script-src.
 */
#include "assets/embedded.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <filesystem>

#include "config/app_config.hpp"
#include "helpers/temp_dir.hpp"
#include "support/encoding.hpp"

namespace pelko::assets {
namespace {

TEST(AssetLookup, EveryRouteReloadsIntoThePage) {
  // Only each asset's path and content type matter to lookup, so the data fields are empty.
  const Asset files[] = {
      {"index.html", "text/html", nullptr, 0, 0, ""}, {"assets/index-abc.js", "text/javascript", nullptr, 0, 0, ""},
      {"docs.html", "text/html", nullptr, 0, 0, ""},  {"guide/index.html", "text/html", nullptr, 0, 0, ""},
      {"a b.txt", "text/plain", nullptr, 0, 0, ""},
  };
  // An empty path or "/" serves index.html. "/docs" gains ".html", "/guide/" gains "index.html",
  // and percent escapes are decoded. Unknown routes, missing files and undecodable escapes such as
  // "%zz" all fall back to index.html.
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"", "index.html"},
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/assets/index-abc.js", "assets/index-abc.js"},
      {"/docs", "docs.html"},
      {"/guide/", "guide/index.html"},
      {"/a%20b.txt", "a b.txt"},
      {"/seller/orders", "index.html"},
      {"/orders/abc/", "index.html"},
      {"/assets/missing.js", "index.html"},
      {"/%zz", "index.html"},
  };
  for (const auto& c : cases) {
    const Asset* a = find(c.request, files);
    ASSERT_NE(a, nullptr) << c.request;
    EXPECT_STREQ(a->path, c.served) << c.request;
  }
}

// Each icon's decompressed bytes must match its original_size. There are exactly seven icons,
// including 256x256.png.
TEST(AssetLookup, EmbeddedFilesDecompressToTheirSizes) {
  for (const auto& a : icons()) {
    auto bytes = decompress(a);
    ASSERT_TRUE(bytes) << a.path;
    EXPECT_EQ(bytes->size(), a.original_size) << a.path;
  }
  // The window's icon at every size the theme has, 16 to 256 pixels.
  EXPECT_EQ(icons().size(), 7u);
  EXPECT_NE(find("256x256.png", icons()), nullptr);
#ifndef PELKO_HAS_PAGE
  // Without the page, everything below is skipped, since the table it checks is not built.
  GTEST_SKIP() << "built without the page (PELKO_BUILD_UI=OFF)";
#endif
  ASSERT_FALSE(table().empty());
  // With one argument, find looks in the embedded page table.
  const Asset* shell = find("/");
  ASSERT_NE(shell, nullptr);
  for (const auto& a : table()) {
    auto bytes = decompress(a);
    ASSERT_TRUE(bytes) << a.path;
    EXPECT_EQ(bytes->size(), a.original_size) << a.path;
  }
  // The page itself, as its build writes it: a shell that loads the bundle.
  auto html = decompress(*shell);
  ASSERT_TRUE(html);
  EXPECT_NE(html->find("<script type=\"module\""), std::string::npos) << *html;
  EXPECT_NE(html->find("/assets/"), std::string::npos) << *html;
}

// A folder the page's build did not fill is a failed build, never an app with an empty or stand-in page.
TEST(EmbedTool, RefusesAMissingOrEmptyFolder) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    std::string folder;
  } cases[] = {
      {"missing folder", (dir / "no-such-page").string()},
      {"empty folder", (dir / "nothing").string()},
  };
  // Only "nothing" is created; "no-such-page" never exists.
  std::filesystem::create_directories(dir / "nothing");
  for (const auto& c : cases) {
    const auto out = dir / "table.cpp";
    // The tool's error output is discarded; only its exit status and the absence of the output
    // file are checked.
    const std::string cmd = std::string(PELKO_EMBED_EXE) + " " + c.folder + " " + out.string() + " 2>/dev/null";
    EXPECT_NE(std::system(cmd.c_str()), 0) << c.name;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
  }
}

// The hashes are placed in script-src after 'self', in the order given; the other directives are
// fixed text.
TEST(ContentSecurityPolicy, DirectivesInOrderWithTheScriptHashes) {
  const std::string hashes[] = {"'sha256-AAA='", "'sha256-BBB='"};
  EXPECT_EQ(config::content_security_policy(hashes),
            "default-src 'self'; img-src 'self' data: https://img.vietqr.io https://qr.sepay.vn https: http:; "
            "style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; connect-src 'self'; "
            "frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'");
}

// An uppercase SCRIPT tag still counts as inline. The module script with a src is not hashed. The
// hash covers exactly the text between the tags, newlines included, and is written as 'sha256-'
// plus its Base64.
TEST(ContentSecurityPolicy, TheBuildHashesExactlyTheInlineScripts) {
  testing::TempDir dir;
  const std::string inline_script = "\n  document.documentElement.classList.toggle('dark', true);\n";
  dir.write("page/index.html", "<!doctype html><html><head><SCRIPT>" + inline_script +
                                   "</SCRIPT><script type=\"module\" src=\"/assets/x.js\"></script></head></html>");
  dir.write("page/assets/x.js", "console.log(1)");
  const auto out = dir / "table.cpp";
  const std::string cmd = std::string(PELKO_EMBED_EXE) + " " + (dir / "page").string() + " " + out.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(inline_script.data()), inline_script.size(), digest);
  const std::string expected =
      "'sha256-" + encoding::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)) +
      "'";
  const std::string table = testing::read_file(out);
  // index.html gets a UTF-8 HTML content type in its table row.
  EXPECT_NE(table.find("{\"index.html\", \"text/html; charset=utf-8\", data1, "), std::string::npos) << table;
  EXPECT_NE(table.find(", \"" + expected + "\"}"), std::string::npos) << expected;
  // No other 'sha256-' appears after the expected hash, so only one script was hashed.
  EXPECT_EQ(table.find("'sha256-", table.find(expected) + expected.size()), std::string::npos)
      << "only the inline script is hashed";
}

}  // namespace
}  // namespace pelko::assets
