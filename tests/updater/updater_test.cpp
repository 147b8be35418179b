/*
 * Tests the self-updater from version parsing and minisign checks up to full installs through the
 * command layer. A fixture serves a signed manifest and package from a loopback HTTP server. Each
 * test republishes what it needs, then calls check, which fetches the manifest for running version
 * 1.0.3, and install_release, which downloads, verifies and replaces the executable. Refused
 * installs must leave the target's old bytes and no stray files. The UpdateCommands tests drive
 * update_check and update_install through a headless app set up by environment variables, and the
 * last two tests need an app executable or a test build.
 */
#include "commands/updater.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cstdlib>
#include <fstream>
#include <set>

#include "helpers/headless.hpp"
#include "helpers/http_server.hpp"
#include "helpers/identity.hpp"
#include "helpers/minisign.hpp"
#include "helpers/native_examples.hpp"
#include "helpers/process.hpp"
#include "helpers/temp_dir.hpp"
#include "lib/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "support/encoding.hpp"
#include "updater/feed.hpp"
#include "updater/install.hpp"
#include "updater/minisign.hpp"
#include "updater/semver.hpp"
#include "updater/updater.hpp"

namespace pelko::updater {
namespace {

using testing::HttpAnswer;
using testing::HttpServer;
using testing::read_file;
using testing::TempDir;

using testing::KeyPair;
constexpr auto make_keys = testing::make_minisign_keys;
// Signs file with key and puts comment in the trusted comment; legacy picks the older signature
// form, which the checks below expect to parse as not prehashed.
std::string sign(const KeyPair& key, const std::filesystem::path& file, const std::string& comment,
                 bool legacy = false) {
  return testing::minisign_sign(key, file, comment, legacy);
}

// Views the string's bytes without copying, so the span is only valid while s lives; a temporary
// passed in lasts until the end of the enclosing call.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// version_differs tests inequality, not order: older releases, build metadata and pre-releases all
// count as different, a leading v is ignored, and an unparseable offer counts as different.
TEST(UpdaterVersion, DiffersUnlessAllFivePartsAreEqual) {
  struct Case {
    const char* running;
    const char* offered;
    bool differs;
  } cases[] = {
      {"1.0.3", "1.0.3", false},
      {"1.0.3", "1.0.4", true},
      {"1.0.3", "1.0.2", true},
      {"1.0.3", "0.9.9", true},
      {"1.0.3", "1.0.3+build.7", true},
      {"1.0.3", "1.0.3-rc.1", true},
      {"1.0.3-rc.1", "1.0.3-rc.1", false},
      {"1.0.3", "v1.0.3", false},
      {"1.0.3", "1.0", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(version_differs(c.running, c.offered), c.differs) << c.running << " " << c.offered;
  // The rejected forms are two parts, a leading zero, an empty pre-release or build, an empty
  // part, non-numbers, an empty pre-release identifier and the empty string.
  for (const char* bad : {"1.0", "01.0.0", "1.0.0-", "1.0.0+", "1..0", "a.b.c", "1.0.0-a..b", ""})
    EXPECT_FALSE(parse_version(bad).has_value()) << bad;
  auto v = parse_version("2.10.7-beta.2+sha.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->minor, 10u);
  EXPECT_EQ(v->pre, "beta.2");
  EXPECT_EQ(v->build, "sha.5");
}

TEST(UpdaterMinisign, VerifiesWhatMinisignSignsAndNothingElse) {
  TempDir dir;
  const KeyPair key = make_keys(dir, "a");
  const KeyPair other = make_keys(dir, "b");
  const std::string data = "the package\n";
  const auto file = dir.write("pkg", data);
  const auto parsed_key = parse_minisign_key(key.pub_base64());
  ASSERT_TRUE(parsed_key) << parsed_key.error().full();
  EXPECT_TRUE(parse_minisign_key(read_file(key.pub)));  // the file's own text works too

  // Both signature forms must verify the same data and fail on a one-byte change.
  for (bool legacy : {false, true}) {
    const std::string sig_text = sign(key, file, "version:1.0.4", legacy);
    // The signature is base64-wrapped here but passed as raw text in the spaced case below; the
    // parser accepts both.
    auto sig = parse_minisign_signature(encoding::base64_encode(sig_text));
    ASSERT_TRUE(sig) << sig.error().full();
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_EQ(sig->trusted_comment, "version:1.0.4");
    EXPECT_TRUE(verify_minisign(*parsed_key, *sig, bytes_of(data))) << legacy;
    EXPECT_FALSE(verify_minisign(*parsed_key, *sig, bytes_of("the packagf\n"))) << legacy;

    // Only the comment changes, so the failure has to come from the signature over the comment.
    auto edited = *sig;
    edited.trusted_comment = "version:9.9.9";
    EXPECT_EQ(verify_minisign(*parsed_key, edited, bytes_of(data)).error().full(),
              "trusted comment signature does not match");
  }
  // The comment is kept byte for byte, a trailing space included, as minisign itself reads it.
  const std::string spaced = sign(key, file, "version:1.0.4 ");
  auto spaced_sig = parse_minisign_signature(spaced);
  ASSERT_TRUE(spaced_sig) << spaced_sig.error().full();
  EXPECT_EQ(spaced_sig->trusted_comment, "version:1.0.4 ");
  EXPECT_TRUE(verify_minisign(*parsed_key, *spaced_sig, bytes_of(data)));
  // A signature from the other key pair is refused on its key id.
  const std::string foreign = sign(other, file, "version:1.0.4");
  EXPECT_EQ(verify_minisign(*parsed_key, *parse_minisign_signature(foreign), bytes_of(data)).error().full(),
            "signed with another key (key id differs)");
  EXPECT_FALSE(parse_minisign_key(""));
  // A signature text with only an untrusted comment and one short line does not parse.
  EXPECT_FALSE(parse_minisign_signature("untrusted comment: x\nAAAA\n"));
}

TEST(UpdaterManifest, ReadsThisPlatformsEntry) {
  // This machine's platform key, under which the manifest lists its package.
  const std::string platform = platform_key();
  EXPECT_TRUE(platform.starts_with("linux-")) << platform;
  const Json manifest = {{"version", "1.0.4"},
                         {"notes", "Sửa lỗi"},
                         {"pub_date", "2026-12-01T00:00:00Z"},
                         {"platforms", {{platform, {{"url", "http://x/p"}, {"signature", "sig"}}}}}};
  auto r = parse_manifest(json::dump(manifest), platform);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(r->version, "1.0.4");
  EXPECT_EQ(r->notes, "Sửa lỗi");
  EXPECT_EQ(r->url, "http://x/p");
  // A manifest without this platform's entry, an array instead of an object and a manifest missing
  // platforms are all refused.
  EXPECT_FALSE(parse_manifest(json::dump(manifest), "windows-x86_64"));
  EXPECT_FALSE(parse_manifest("[]", platform));
  EXPECT_FALSE(parse_manifest(R"({"version":"1.0.4"})", platform));
}

// A loopback feed offering one release for this platform, signed with the test's key.
class UpdaterFeed : public ::testing::Test {
 protected:
  // Every test starts with an executable target holding old build at mode 0755, so refusals can be
  // checked by its contents and installs by the mode it keeps.
  void SetUp() override {
    key_ = make_keys(dir_, "release");
    config_.pubkey = key_.pub_base64();
    config_.endpoints = {server_.url("/downloads/latest.json")};
    install_dir_ = dir_ / "install";
    std::filesystem::create_directories(install_dir_);
    target_ = install_dir_ / "pelko";
    std::ofstream(target_) << "old build";
    ::chmod(target_.c_str(), 0755);
  }

  // Publishes `package` as `version`, its signature's trusted comment naming `signed_version`.
  void publish(const std::string& version, const std::string& package, const std::string& signed_as,
               const KeyPair* signer = nullptr, HttpAnswer answer = {}) {
    // Each version gets its own signed file under out/, outside the install folder that
    // no_leftovers inspects.
    const auto file = dir_.write("out/pkg-" + version, package);
    // The trusted comment carries tab-separated fields, and the version field is what install
    // compares against the offer, as the passed-off case below shows.
    const std::string sig = sign(signer ? *signer : key_, file, "timestamp:0\tfile:pelko\tversion:" + signed_as);
    Json manifest = {
        {"version", version},
        {"notes", "Ghi chú " + version},
        {"pub_date", "2026-12-01T00:00:00Z"},
        {"platforms",
         {{platform_key(), {{"url", server_.url("/downloads/pelko")}, {"signature", encoding::base64_encode(sig)}}}}}};
    server_.answer("/downloads/latest.json", {200, json::dump(manifest)});
    // Callers leave the body empty because the body is always the package; status, the length
    // header and chunking come from answer.
    answer.body = package;
    server_.answer("/downloads/pelko", answer);
  }

  struct Progress {
    std::uint64_t downloaded;
    std::optional<std::uint64_t> total;
  };
  // Checks as version 1.0.3 and installs whatever is offered; the callback receives bytes per
  // chunk, so sum turns them into the running totals it records.
  Status install(std::vector<Progress>* progress = nullptr) {
    auto offer = check(config_, "1.0.3");
    if (!offer) return std::move(offer).error();
    // A successful check with no offer becomes an error, so callers only need to test one result.
    if (!*offer) return Error("nothing offered");
    std::uint64_t sum = 0;
    return install_release(
        config_, **offer,
        [&](std::uint64_t n, std::optional<std::uint64_t> total) {
          sum += n;
          if (progress) progress->push_back({sum, total});
        },
        target_);
  }

  // Any entry other than pelko in the install folder, such as a leftover download, fails the test.
  bool no_leftovers() const {
    for (const auto& e : std::filesystem::directory_iterator(install_dir_))
      if (e.path().filename() != "pelko") return false;
    return true;
  }

  // Declared first, so it outlives every other member during teardown.
  TempDir dir_;
  HttpServer server_;
  KeyPair key_;
  config::UpdaterConfig config_;
  std::filesystem::path install_dir_;
  std::filesystem::path target_;
};

TEST_F(UpdaterFeed, OffersAnyOtherVersionAndNothingForTheSame) {
  // When the offer matches the running version, the check succeeds but offers nothing.
  publish("1.0.3", "same", "1.0.3");
  auto same = check(config_, "1.0.3");
  ASSERT_TRUE(same) << same.error().full();
  EXPECT_FALSE(same->has_value());

  // Newer, older and build-metadata releases are all offered, with the manifest's version and
  // notes passed through.
  for (const char* version : {"1.0.4", "1.0.2", "1.0.3+hotfix"}) {
    publish(version, "pkg", version);
    auto offer = check(config_, "1.0.3");
    ASSERT_TRUE(offer && offer->has_value()) << version;
    EXPECT_EQ((*offer)->version, version);
    EXPECT_EQ((*offer)->notes, std::string("Ghi chú ") + version);
  }
}

TEST_F(UpdaterFeed, CheckFailuresSayWhy) {
  server_.answer("/downloads/latest.json", {500, "oops"});
  EXPECT_NE(check(config_, "1.0.3").error().full().find("500"), std::string::npos);
  server_.answer("/downloads/latest.json", {200, "not json"});
  EXPECT_NE(check(config_, "1.0.3").error().full().find("not a JSON object"), std::string::npos);

  // An endpoint that cannot be reached must fail the check.
  auto down = config_;
  down.endpoints = {"http://127.0.0.1:9/downloads/latest.json"};
  EXPECT_FALSE(check(down, "1.0.3"));
  // Key problems are reported even though the feed itself answers correctly.
  auto no_key = config_;
  no_key.pubkey = "";
  EXPECT_EQ(check(no_key, "1.0.3").error().full(), "this build has no update signing key configured");
  no_key.pubkey = "bm90IGEga2V5";
  EXPECT_NE(check(no_key, "1.0.3").error().full().find("public key"), std::string::npos);
}

TEST_F(UpdaterFeed, InstallsAVerifiedPackageAtomically) {
  const std::string package(1500, 'x');
  // The package is sent in chunks of 1000 and 500 bytes with a Content-Length of 1500, so progress
  // reports (1000, 1500) and then (1500, 1500).
  publish("1.0.4", package, "1.0.4", nullptr, {200, "", true, {1000, 500}});
  std::vector<Progress> progress;
  ASSERT_TRUE(install(&progress));
  EXPECT_EQ(read_file(target_), package);
  struct stat st {};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  // The replaced file keeps the target's 0755 permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(no_leftovers());
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().downloaded, 1500u);
  for (const auto& p : progress) EXPECT_EQ(p.total, 1500u);
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].downloaded, 1000u);
}

TEST_F(UpdaterFeed, WithoutContentLengthTheTotalIsUnknown) {
  // Without the length header, total stays empty on every report, while downloaded still reaches
  // 3000 over the 1000 and 2000 byte chunks.
  publish("1.0.4", std::string(3000, 'y'), "1.0.4", nullptr, {200, "", false, {1000, 2000}});
  std::vector<Progress> progress;
  ASSERT_TRUE(install(&progress));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().downloaded, 3000u);
  for (const auto& p : progress) EXPECT_FALSE(p.total.has_value());
}

TEST_F(UpdaterFeed, RefusedPackagesInstallNothing) {
  const KeyPair stranger = make_keys(dir_, "stranger");
  // Each case publishes a release that must be refused with the named text, leave old build in
  // place and leave no temporary files.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* error_part;
  } cases[] = {
      {"tampered package",
       [&] {
         publish("1.0.4", "genuine", "1.0.4");
         // The served bytes differ by one letter from what was signed.
         server_.answer("/downloads/pelko", {200, "genuinE"});
       },
       "signature does not match"},
      {"wrong key id", [&] { publish("1.0.4", "pkg", "1.0.4", &stranger); }, "key id differs"},
      {"old package passed off as new", [&] { publish("1.0.4", "pkg", "1.0.1"); }, "not the offered 1.0.4"},
      {"package download fails",
       [&] {
         publish("1.0.4", "pkg", "1.0.4");
         server_.answer("/downloads/pelko", {404, "gone"});
       },
       "404"},
  };
  // The cases run in order on one fixture, and each prepare republishes both answers, so no case
  // depends on the one before.
  for (const auto& c : cases) {
    c.prepare();
    auto result = install();
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(result.error().full().find(c.error_part), std::string::npos) << c.name << ": " << result.error().full();
    EXPECT_EQ(read_file(target_), "old build") << c.name;
    EXPECT_TRUE(no_leftovers()) << c.name;
  }

  // An edited trusted comment breaks the global signature.
  publish("1.0.4", "pkg", "1.0.4");
  // The release is taken from a real check; its decoded signature text then gets one field edited
  // and is re-encoded.
  auto offer = check(config_, "1.0.3");
  ASSERT_TRUE(offer && *offer);
  Release release = **offer;
  const auto raw = *encoding::base64_decode(release.signature);
  std::string text(raw.begin(), raw.end());
  const auto at = text.find("version:1.0.4");
  ASSERT_NE(at, std::string::npos);
  // 13 is the length of version:1.0.4, which is replaced by text of the same length.
  text.replace(at, 13, "version:1.0.5");
  release.signature = encoding::base64_encode(text);
  // Installs the edited release directly, because check would fetch the unedited one again.
  auto result = install_release(
      config_, release, [](auto, auto) {}, target_);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().full().find("trusted comment"), std::string::npos) << result.error().full();
  EXPECT_EQ(read_file(target_), "old build");
  EXPECT_TRUE(no_leftovers());
}

TEST_F(UpdaterFeed, ReadOnlyInstallIsRefusedBeforeDownloading) {
  publish("1.0.4", "pkg", "1.0.4");
  // Root is not stopped by a read-only folder, so in that case the target is given to another uid
  // instead.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(target_.c_str(), 65534, 65534), 0);
  } else {
    ::chmod(install_dir_.c_str(), 0555);
  }
  auto result = install();
  ::chmod(install_dir_.c_str(), 0755);
  // Write access was restored just above, before any assertion can return, so TempDir can still
  // clean up.
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().full().find("read-only"), std::string::npos) << result.error().full();
  // Zero hits on the package path shows the refusal came before any download.
  EXPECT_EQ(server_.hits("/downloads/pelko"), 0);
  EXPECT_EQ(read_file(target_), "old build");
}

// The two commands through the headless driver, pointed at the loopback feed (a test build allows that).
class UpdateCommands : public UpdaterFeed {
 protected:
  // Each override sets a variable, or unsets it with nullopt; an empty PELKO_API_URL is what turns
  // updates off, as the status with enabled false shows.
  testing::Headless start(bool switched_off) {
    return testing::Headless({{"HOME", (dir_ / "home").string()},
                              {"XDG_DATA_HOME", (dir_ / "data").string()},
                              {"PELKO_PROFILE", "Updates"},
                              {"PELKO_API_URL", switched_off ? std::optional<std::string>("") : std::nullopt},
                              {"PELKO_TEST_UPDATE_ENDPOINT", config_.endpoints.front()},
                              {"PELKO_TEST_UPDATE_PUBKEY", config_.pubkey},
                              {"PELKO_TEST_UPDATE_TARGET", target_.string()}});
  }
};

TEST_F(UpdateCommands, StatusAndRejectionTexts) {
  {
    // When updates are off, the check reports only the current version without contacting the
    // feed, and install is refused with a code before the bar.
    auto app = start(true);
    auto status = app.call("update_check");
    ASSERT_TRUE(status.ok) << status.error;
    EXPECT_EQ(
        json::dump(status.result),
        R"({"available":false,"busy":false,"currentVersion":"1.0.3","enabled":false,"notes":null,"version":null})");
    EXPECT_EQ(app.call("update_install").error, "UPDATE_DISABLED|Bản thử nghiệm này không tự cập nhật.");
    EXPECT_EQ(server_.hits("/downloads/latest.json"), 0);
  }
  auto app = start(false);
  // An offer equal to the running version makes install refuse with UPDATE_NONE.
  publish("1.0.3", "same", "1.0.3");
  EXPECT_EQ(app.call("update_install").error, "UPDATE_NONE|Bạn đang dùng bản mới nhất.");
  // Older releases still count as available, in line with version_differs.
  publish("1.0.2", "older", "1.0.2");
  auto status = app.call("update_check");
  ASSERT_TRUE(status.ok) << status.error;
  EXPECT_EQ(status.result["available"], true);
  EXPECT_EQ(status.result["version"], "1.0.2");
  EXPECT_EQ(status.result["notes"], "Ghi chú 1.0.2");
  // Compares the reply with the stored example of the same name.
  testing::check_native_example("reply/update_check", status.result);

  // The signed package is genuine but the served one is not, so install fails and the target keeps
  // its old bytes.
  publish("1.0.4", "genuine", "1.0.4");
  server_.answer("/downloads/pelko", {200, "tampered"});
  EXPECT_TRUE(app.call("update_install").error.starts_with("UPDATE_INSTALL|Cài bản cập nhật thất bại: "));
  EXPECT_EQ(read_file(target_), "old build");

  // With the feed failing, install reports the check's code too, because it checks first.
  server_.answer("/downloads/latest.json", {503, "down"});
  for (const char* cmd : {"update_check", "update_install"})
    EXPECT_TRUE(app.call(cmd).error.starts_with("UPDATE_CHECK|Không kiểm tra được bản cập nhật: ")) << cmd;
  // The headless app still exits with status 0 after these failures.
  EXPECT_EQ(app.finish(), 0);
}

TEST_F(UpdateCommands, InstallReportsProgressReplacesTheAppAndStartsIt) {
  const auto marker = dir_ / "restarted";
  // The new package is a shell script that writes a marker file, which proves it was started.
  const std::string package = "#!/bin/sh\necho started > " + marker.string() + "\n";
  // A first chunk of 10 bytes and then the rest give exactly two progress events.
  publish("1.0.4", package, "1.0.4", nullptr, {200, "", true, {10, package.size() - 10}});
  auto app = start(false);
  app.send("update_install");
  // The first event shows the partial count against the full Content-Length.
  auto first = app.wait_event("update://progress");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["total"], package.size());
  EXPECT_EQ((*first)["downloaded"], 10);
  testing::check_native_example("update://progress", *first);
  auto last = app.wait_event("update://progress");
  ASSERT_TRUE(last);
  // The last event carries only downloaded and total, and the two are equal.
  EXPECT_EQ(json::dump(*last),
            "{\"downloaded\":" + std::to_string(package.size()) + ",\"total\":" + std::to_string(package.size()) + "}");
  // The process became the new executable, which ran and ended; the call itself never answered.
  EXPECT_EQ(app.finish(), 0);
  EXPECT_EQ(read_file(target_), package);
  EXPECT_EQ(read_file(marker), "started\n");
}

#ifdef PELKO_APP_EXE
// Every file below a folder, as paths relative to it.
std::set<std::string> files_below(const std::filesystem::path& root) {
  // Directories are entries too, so a folder left behind also changes the set.
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    out.insert(std::filesystem::relative(e.path(), root).string());
  return out;
}

// The per-user install: put under ~/.local by the project's script, started from there, replaced by the
// self-updater, then removed again leaving the home folder as it was.
TEST_F(UpdateCommands, PerUserInstallUpdatesItselfAndUninstallsCleanly) {
  const auto home = dir_ / "user";
  std::filesystem::create_directories(home / ".local" / "share");  // a home that already had a data folder
  std::ofstream(home / ".profile") << "# the user's own file\n";
  // The snapshot taken before installing, which uninstalling must restore exactly.
  const auto before = files_below(home);
  const std::string script = std::string(PELKO_SOURCE_DIR) + "/scripts/install-user.sh";
  // Unsets the prefix and data-home variables, so the script uses its default locations, which the
  // checks below expect under HOME/.local.
  const testing::EnvOverrides env = {
      {"HOME", home.string()}, {"PELKO_PREFIX", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}};
  // Uses EXPECT rather than ASSERT, so a failing run is reported with its output and the test goes
  // on.
  auto run_script = [&](std::vector<std::string> extra) {
    std::vector<std::string> argv = {"bash", script};
    argv.insert(argv.end(), extra.begin(), extra.end());
    testing::Process p(argv, env);
    const auto status = p.wait(std::chrono::minutes(5));
    EXPECT_EQ(status, 0) << p.output();
    return p.output();
  };

  // Installed twice: the second install over the first still leaves the home as it was once removed.
  run_script({"--build-dir", PELKO_BINARY_DIR});
  run_script({"--build-dir", PELKO_BINARY_DIR});
  const auto installed = home / ".local" / "bin" / "pelko";
  for (const char* file :
       {"share/applications/dev.pelko.desktop.desktop", "share/metainfo/dev.pelko.desktop.metainfo.xml",
        "share/icons/hicolor/16x16/apps/dev.pelko.desktop.png",
        "share/icons/hicolor/256x256/apps/dev.pelko.desktop.png",
        "share/icons/hicolor/scalable/apps/dev.pelko.desktop.svg", "share/man/man1/pelko.1.gz"})
    EXPECT_TRUE(std::filesystem::is_regular_file(home / ".local" / file)) << file;
  // Stripped, as the package's executable is.
  EXPECT_LT(std::filesystem::file_size(installed), std::filesystem::file_size(PELKO_APP_EXE));
  // grep -c counts the lines naming a .symtab section, so 0 means there is none.
  EXPECT_EQ(testing::shell_output("readelf -S '" + installed.string() + "' | grep -c '\\.symtab'"), "0\n");
  // The launcher's entry names it by its full path.
  EXPECT_NE(read_file(home / ".local/share/applications/dev.pelko.desktop.desktop")
                .find("\nExec=" + installed.string() + "\n"),
            std::string::npos);
  {
    // The installed copy runs and reports the running version 1.0.3.
    testing::Process version({installed.string(), "--version"}, env);
    ASSERT_EQ(version.wait(std::chrono::minutes(1)), 0) << version.output();
    EXPECT_NE(version.output().find("1.0.3"), std::string::npos) << version.output();
  }

  // The updater, pointed at the installed copy, replaces it and starts the new one.
  const auto marker = dir_ / "restarted";
  const std::string package = "#!/bin/sh\necho started > " + marker.string() + "\n";
  publish("1.0.4", package, "1.0.4");
  // start reads target_ when it is called, so target_ is pointed at the installed copy first.
  target_ = installed;
  {
    auto app = start(false);
    app.send("update_install");
    // update_install never answers; the process becomes the new script, and finish returns that
    // script's exit status.
    EXPECT_EQ(app.finish(), 0);
  }
  EXPECT_EQ(read_file(installed), package);
  EXPECT_EQ(read_file(marker), "started\n");

  run_script({"--uninstall"});
  // Uninstalling after two installs leaves the home with exactly the entries it had before.
  EXPECT_EQ(files_below(home), before);
}
#endif

#ifdef PELKO_TEST_BUILD
// A loopback listener that takes connections and never answers them.
struct SilentServer : testing::SilentListener {
  // Bounds blocking waits on the listening socket to 10 seconds, so the accept below cannot hang
  // the test.
  SilentServer() { give_up_after(fd(), 10); }
  static void give_up_after(int socket, int seconds) {
    timeval limit{seconds, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  // True once the peer has closed its end (everything it sent is read and dropped).
  static bool peer_closed(int conn) {
    char buf[1024];
    for (;;) {
      const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n == 0) return true;
      if (n < 0) return false;
    }
  }
};

TEST_F(UpdateCommands, ShutdownEndsACheckStillWaitingForTheFeed) {
  SilentServer feed;
  ASSERT_GT(feed.port(), 0);
  // The command runs in this process, so it reads real environment variables, each restored when
  // its ScopedEnv ends; leaving the API URL unset keeps updates on.
  testing::ScopedEnv api_url("PELKO_API_URL", std::nullopt);
  testing::ScopedEnv endpoint("PELKO_TEST_UPDATE_ENDPOINT",
                              "http://127.0.0.1:" + std::to_string(feed.port()) + "/latest.json");
  testing::ScopedEnv pubkey("PELKO_TEST_UPDATE_PUBKEY", config_.pubkey);
  int conn = -1;
  {
    runtime::Runtime rt{2, 1};
    lib::CommandContext ctx{std::make_shared<state::AppState>(), std::make_shared<lib::NullAppHandle>(),
                            "update_check"};
    // Detached, so nothing awaits the check, which never gets an answer from the silent feed.
    boost::asio::co_spawn(rt.executor(), commands::update_check(ctx, Json::object()), boost::asio::detached);
    // An accepted connection proves the request reached the feed before the runtime is destroyed
    // at the end of the block.
    conn = ::accept4(feed.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(conn, 0) << "the check never asked the feed";
  }
  // The runtime is gone: the request must have been abandoned with it, not left running on a thread of its own
  // that would later complete into the freed runtime.
  SilentServer::give_up_after(conn, 10);
  // Once the runtime is gone, the check's end of the connection must close within the 10 second
  // limit.
  EXPECT_TRUE(SilentServer::peer_closed(conn));
  ::close(conn);
}
#endif

}  // namespace
}  // namespace pelko::updater
