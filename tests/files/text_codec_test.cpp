/*
 * Checks the text codec used to read and rewrite project files. decode_text and StreamDecoder turn
 * raw bytes into UTF-8, choosing the encoding by byte-order mark. keep_line_endings turns edited
 * text back into the old file's mark, encoding and line-ending style. The write helpers put bytes
 * on disk without leaving temporary files behind or publishing half-written content. The write
 * tests check content, mode bits, leftover folder entries and refusal of paths that leave the
 * root.
 */
#include "files/text_codec.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "files/whole_file.hpp"
#include "helpers/temp_dir.hpp"

namespace fs = std::filesystem;

namespace pelko::files {
namespace {

using testing::TempDir;

// U+FFFD in UTF-8, the character each malformed piece of input decodes to.
const std::string kReplacement = "\xEF\xBF\xBD";

// Only a full three-byte UTF-8 mark or a two-byte UTF-16 mark counts; two of the three UTF-8 mark
// bytes decode as one replacement. Overlong \xE0\x80\x80 gives three replacements, one per byte,
// while the truncated but well-started \xE2\x82 at the end gives one. Little-endian 3D D8 00 DE is
// the pair D83D DE00, U+1F600, which is F0 9F 98 80 in UTF-8. A UTF-16 mark right after a UTF-8
// mark chooses UTF-16LE.
TEST(DecodeText, ChoosesByMarkAndReplacesMalformedInput) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
    std::string encoding;
  };
  const Case cases[] = {
      {"empty", "", "", "UTF-8"},
      {"mark alone", "\xEF\xBB\xBF", "", "UTF-8"},
      {"two mark bytes are not a mark", "\xEF\xBB", kReplacement, "UTF-8"},
      {"utf8 with mark", "\xEF\xBB\xBFh\xC3\xA9", "h\xC3\xA9", "UTF-8"},
      {"utf16le",
       std::string("\xFF\xFE"
                   "a\0",
                   4),
       "a", "UTF-16LE"},
      {"utf16be", std::string("\xFE\xFF\0a", 4), "a", "UTF-16BE"},
      {"utf16le surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80", "UTF-16LE"},
      {"utf16le unpaired surrogate",
       std::string("\xFF\xFE\x3D\xD8"
                   "a\0",
                   6),
       kReplacement + "a", "UTF-16LE"},
      {"utf16le odd final byte",
       std::string("\xFF\xFE"
                   "a\0b",
                   5),
       "a" + kReplacement, "UTF-16LE"},
      {"invalid byte",
       "a\xFF"
       "b",
       "a" + kReplacement + "b", "UTF-8"},
      {"overlong is three replacements", "\xE0\x80\x80", kReplacement + kReplacement + kReplacement, "UTF-8"},
      {"truncated sequence is one", "a\xE2\x82", "a" + kReplacement, "UTF-8"},
      {"second mark wins",
       std::string("\xEF\xBB\xBF\xFF\xFE"
                   "a\0",
                   7),
       "a", "UTF-16LE"},
  };
  for (const auto& c : cases) {
    auto d = decode_text(c.bytes);
    EXPECT_EQ(d.text, c.text) << c.name;
    EXPECT_EQ(d.encoding, c.encoding) << c.name;
  }
}

// Pieces of 1 to 64 bytes must give the same text and encoding as whole decoding, so the decoder
// has to carry partial marks, split multi-byte sequences and split surrogate pairs across feed
// calls. The second feed argument is true only for the last piece.
TEST(DecodeText, StreamingMatchesWholeDecoding) {
  std::string bytes = "\xEF\xBB\xBF";
  // Each repeat holds a 2-byte sequence, a 4-byte sequence and an invalid byte, so the small piece
  // sizes cut them at many offsets.
  for (int i = 0; i < 300; ++i) bytes += "h\xC3\xA9llo \xF0\x9F\x98\x80 \xFF\n";
  std::string utf16 = "\xFF\xFE";
  for (int i = 0; i < 300; ++i) utf16 += std::string("\x3D\xD8\x00\xDEx\0", 6);
  for (const auto& input : {bytes, utf16}) {
    auto whole = decode_text(input);
    for (std::size_t piece : {1u, 2u, 3u, 5u, 7u, 64u}) {
      StreamDecoder dec;
      std::string out;
      for (std::size_t i = 0; i < input.size(); i += piece)
        dec.feed(std::string_view(input).substr(i, piece), i + piece >= input.size(), out);
      EXPECT_EQ(out, whole.text) << piece;
      EXPECT_EQ(dec.encoding(), whole.encoding) << piece;
    }
  }
}

// The first argument is the old file bytes, or nullptr for a new file. With 3 of 4 breaks CRLF,
// each bare LF in the new text becomes CRLF and existing CRLF stay; with 2 of 4 the text keeps LF.
// A UTF-8 mark is put back, and UTF-16 files get their mark and are re-encoded: é becomes E9 00 in
// little-endian, and the emoji becomes the big-endian pair D83D DE00.
TEST(KeepLineEndings, KeepsStyleMarkAndEncoding) {
  std::string text = "a\nb";
  EXPECT_EQ(keep_line_endings(nullptr, "a\r\nb"), "a\r\nb");
  std::string three_crlf = "1\r\n2\r\n3\r\n4\n";
  EXPECT_EQ(keep_line_endings(&three_crlf, text), "a\r\nb");
  EXPECT_EQ(keep_line_endings(&three_crlf, "a\r\nb\nc"), "a\r\nb\r\nc");
  std::string half = "1\r\n2\r\n3\n4\n";
  EXPECT_EQ(keep_line_endings(&half, text), "a\nb");
  std::string lf = "x\ny\n";
  EXPECT_EQ(keep_line_endings(&lf, "a\r\nb"), "a\r\nb");
  std::string bom = "\xEF\xBB\xBFx\n";
  EXPECT_EQ(keep_line_endings(&bom, text),
            "\xEF\xBB\xBF"
            "a\nb");
  std::string le = std::string(
      "\xFF\xFE"
      "x\0\r\0\n\0y\0\r\0\n\0",
      14);
  EXPECT_EQ(keep_line_endings(&le, "a\n\xC3\xA9"), std::string("\xFF\xFE"
                                                               "a\0\r\0\n\0\xE9\0",
                                                               10));
  std::string be = std::string("\xFE\xFF\0x", 4);
  EXPECT_EQ(keep_line_endings(&be, "\xF0\x9F\x98\x80"), std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6));
}

// Decoding, removing each CR before LF, then passing the text back with the original bytes must
// rebuild the original bytes exactly. This holds for LF, CRLF, marked UTF-8, both UTF-16 byte
// orders and files with two marks.
TEST(KeepLineEndings, RoundTripsEveryStyle) {
  const std::string samples[] = {
      "plain\nlf\n", "crlf\r\nfile\r\n", "\xEF\xBB\xBFmark\r\nd\r\n",
      std::string("\xFF\xFE"
                  "a\0\r\0\n\0b\0",
                  10),
      std::string("\xFE\xFF\0a\0\n\0b", 8),
      // Two marks: both are kept, and the text stays in the encoding it was read in (the second mark's).
      "\xEF\xBB\xBF\xEF\xBB\xBFtwo\n",
      std::string("\xEF\xBB\xBF\xFF\xFE"
                  "a\0\n\0",
                  9),
      std::string("\xFF\xFE\xFF\xFE"
                  "a\0\n\0",
                  8)};
  for (const auto& bytes : samples) {
    auto d = decode_text(bytes);
    std::string normalised;
    // Removes each CR directly before an LF, so only the old bytes can tell keep_line_endings that
    // the file used CRLF.
    for (std::size_t i = 0; i < d.text.size(); ++i)
      if (!(d.text[i] == '\r' && i + 1 < d.text.size() && d.text[i + 1] == '\n')) normalised += d.text[i];
    EXPECT_EQ(keep_line_endings(&bytes, normalised), bytes);
  }
}

// Only the first match changes, and an absent pattern leaves the text as it is.
TEST(ReplaceOccurrences, ReplacesTheFirstOnly) {
  EXPECT_EQ(replace_occurrences("a-b-a", "a", "x"), "x-b-a");
  EXPECT_EQ(replace_occurrences("abc", "z", "x"), "abc");
}

// Checks the digest of "abc", and that feeding it as "a" then "bc" gives the same hex as hashing
// it at once.
TEST(Sha256Hex, StandardVector) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 h;
  h.update("a");
  h.update("bc");
  EXPECT_EQ(h.hex(), sha256_hex("abc"));
}

// write_atomic_in makes missing folders below the root, and a later write_atomic keeps the mode
// 0751 set on the file. A stale file with the temporary name is left untouched, and the folder
// ends with exactly two entries (target and stale file), so no new temporary file stays behind.
TEST(WriteAtomic, CreatesFoldersKeepsModeAndLeavesNoTemporaryFile) {
  TempDir t;
  auto root = fs::canonical(t.path());
  auto target = root / "a/b/c.txt";
  ASSERT_TRUE(write_atomic_in(root, target, "one").ok());
  EXPECT_EQ(testing::read_file(target), "one");
  ::chmod(target.c_str(), 0751);
  ASSERT_TRUE(write_atomic(target, "two").ok());
  EXPECT_EQ(testing::read_file(target), "two");
  struct stat st;
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  // A stale temporary file of the usual name does not block the write and is not reused.
  t.write("a/b/.c.txt.pelko-tmp", "stale");
  ASSERT_TRUE(write_atomic_in(root, target, "three").ok());
  EXPECT_EQ(testing::read_file(target), "three");
  EXPECT_EQ(testing::read_file(root / "a/b/.c.txt.pelko-tmp"), "stale");
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(root / "a/b")) ++entries;
  EXPECT_EQ(entries, 2u);
}

// write_private leaves the file at private_mode whether it is new, was 0644 or was already 0600.
// Unlike write_atomic_in, it does not create a missing folder.
TEST(WriteAtomic, PrivateFilesAreThisUsersWhateverTheOldFileHad) {
  TempDir t;
  const auto root = fs::canonical(t.path());
  struct Case {
    const char* name;
    const char* old;  // nullptr: no file before
    mode_t old_mode;
  } cases[] = {
      {"new file", nullptr, 0},
      {"file open to all", "token=old", 0644},
      {"file already private", "token=old", 0600},
  };
  for (const auto& c : cases) {
    const auto target = root / (std::string(c.name) + ".json");
    if (c.old) {
      t.write(target.filename().string(), c.old);
      ASSERT_EQ(::chmod(target.c_str(), c.old_mode), 0) << c.name;
    }
    ASSERT_TRUE(write_private(target, "token=new").ok()) << c.name;
    EXPECT_EQ(testing::read_file(target), "token=new") << c.name;
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 07777, private_mode) << c.name;
  }
  // A private file goes only into a folder that is there.
  EXPECT_FALSE(write_private(root / "absent" / "token.json", "token=new").ok());
  EXPECT_FALSE(fs::exists(root / "absent"));
}

// A bare name has an empty parent, yet each writer still writes it into the current folder, and
// write_atomic creates a new folder named in a relative path. The working folder is switched to
// the temp root and restored at the end.
TEST(WriteAtomic, NamesWithoutAFolderAreWrittenInTheCurrentFolder) {
  TempDir t;
  const auto root = fs::canonical(t.path());
  const auto before = fs::current_path();
  fs::current_path(root);
  struct Case {
    const char* name;
    Status (*write)(const fs::path&, std::string_view);
    const char* target;
  } cases[] = {
      {"atomic, bare name", [](const fs::path& p, std::string_view b) { return write_atomic(p, b); }, "plain.txt"},
      {"private, bare name", write_private, "token.json"},
      {"atomic, name below a new folder", [](const fs::path& p, std::string_view b) { return write_atomic(p, b); },
       "made/plain.txt"},
  };
  for (const auto& c : cases) {
    const Status written = c.write(c.target, "bytes");
    EXPECT_TRUE(written.ok()) << c.name << ": " << (written.ok() ? "" : written.error().text());
    EXPECT_EQ(testing::read_file(root / c.target), "bytes") << c.name;
  }
  fs::current_path(before);
}

// Four threads each write 1 MiB of all 'a' or all 'b', five times, to one file; the result must be
// wholly one of the two, never a mix or a short file.
TEST(WriteAtomic, ConcurrentWritersNeverPublishHalfFiles) {
  TempDir t;
  auto root = fs::canonical(t.path());
  auto target = root / "f.txt";
  const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i)
    writers.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) ASSERT_TRUE(write_atomic_in(root, target, i % 2 ? a : b).ok());
    });
  for (auto& w : writers) w.join();
  auto got = testing::read_file(target);
  EXPECT_TRUE(got == a || got == b);
}

// A directory link inside the root that points outside must make the write fail with nothing
// created outside. A path whose parent is a regular file fails too.
TEST(WriteAtomic, NeverWritesThroughALinkLeavingTheRoot) {
  TempDir t;
  t.write("p/x", "");
  t.write("outside/keep", "");
  auto root = fs::canonical(t / "p");
  fs::create_directory_symlink(t / "outside", root / "link");
  auto r = write_atomic_in(root, root / "link/new.txt", "x");
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(fs::exists(t / "outside/new.txt"));
  auto failed = write_atomic_in(root, root / "x/under-a-file.txt", "x");
  EXPECT_FALSE(failed.ok());
}

}  // namespace
}  // namespace pelko::files
