// Large texts are read by a second tokeniser and values are written by our own escaping; both must give exactly
// what the JSON library itself gives, value for value and byte for byte, including what it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace pelko {
namespace {

// Equal values of equal kinds: the library's == calls 0 and 0u equal, and -0.0 equal to 0.0.
template <class J>
bool identical(const J& a, const J& b) {
  if (a.type() != b.type()) return false;
  if (a.is_number_float()) {
    const double x = a.template get<double>(), y = b.template get<double>();
    return std::memcmp(&x, &y, sizeof x) == 0;
  }
  if (a.is_array() || a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (a.is_object() && i.key() != j.key()) return false;
      if (!identical(*i, *j)) return false;
    }
    return true;
  }
  return a == b;
}

// What the library's own parser makes of the text (discarded when it refuses it), through our depth limit.
void expect_read_as_library(const std::string& text, const std::string& name) {
  const Json reference = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // The library's lexer stops at a NUL and leaves what follows unread; ours refuses a text holding one.
  const bool library_reads = !reference.is_discarded() && text.find('\0') == std::string::npos;
  auto ours = json::parse(text);
  ASSERT_EQ(ours.ok(), library_reads) << name;
  if (ours.ok()) {
    EXPECT_TRUE(identical(*ours, reference)) << name << ": " << json::dump(*ours);
  } else {
    EXPECT_EQ(ours.error().text(), "invalid JSON") << name;
  }
  // A text with room after it is read the same way.
  std::string padded = text + std::string(json::kPadding, '\0');
  auto in_place = json::parse_padded(std::string_view(padded.data(), text.size()));
  ASSERT_EQ(in_place.ok(), ours.ok()) << name;
  if (in_place.ok()) {
    EXPECT_TRUE(identical(*in_place, *ours)) << name;
  }
}

// Leading white space takes a small case past the size from which the second tokeniser reads it.
std::string large(const std::string& text) { return std::string(5000, ' ') + text; }

TEST(JsonLarge, ReadsEveryCaseAsTheLibraryDoes) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::vector<std::string> cases = {
      "0",
      "-0",
      "[-0]",
      "[0,1,-0]",
      "{\"a\":-0}",
      "-0.0",
      "[0.0,-0.0]",
      "1.5",
      "1E2",
      "1e-400",
      "1e400",
      "-1e400",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "9223372036854775807",
      "9223372036854775808",
      "123456789012345678901234567890",
      "0.1",
      "2.2250738585072014e-308",
      "4.9e-324",
      "01",
      "1.",
      ".5",
      "+1",
      "-",
      "1e",
      "[1,2.5,-3,true,false,null]",
      "\"\\uD83D\\uDE00\"",
      "\"\\uDC00\"",
      "\"\\uD800\"",
      "\"\\uD800\\u0041\"",
      "\"\\uD800x\"",
      "\"a\\u0000b\"",
      "\"\\u00e9\\u00E9\"",
      "\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"",
      "\"\\x\"",
      "\"\\u12\"",
      "\"tab\there\"",
      "\"\x01\"",
      "\"\x1f\"",
      "\"\x7f\"",
      "\"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80\"",
      "\"\xed\xa0\x80\"",
      "\"\xc0\x80\"",
      "\"\xc3\"",
      "\"\x80\"",
      "\"\xf4\x90\x80\x80\"",
      "\"\xff\"",
      bom + "{}",
      bom,
      "{\"a\":1,\"a\":2}",
      "{\"a\":{\"x\":1},\"a\":[2]}",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\"}",
      "{1:2}",
      "tru",
      "nulll",
      "[1] x",
      "1 2",
      "",
      "[",
      "]",
      "{\"\":\"\"}",
      "[[],{},[{}]]",
      std::string("[1]\0", 4),
      std::string("\"a\0b\"", 5),
      "\"\\u0000\"",
      "[1,\n2,\r\n\t3]",
  };
  for (const auto& c : cases) {
    expect_read_as_library(large(c), "case " + c);
    expect_read_as_library(c, "small case " + c);
  }
}

// A document with every kind of value, mutated one byte at a time: whatever each mutation makes of it, ours and
// the library's readings agree.
TEST(JsonLarge, MutatedDocumentsReadAsTheLibraryReadsThem) {
  std::string doc =
      "{\"type\":\"tool_result\",\"callId\":\"c-17\",\"ok\":true,\"n\":[0,-1,2.5,-0.0,1e3,"
      "18446744073709551615,-9223372036854775808],\"nested\":{\"a\":[{\"b\":null},[false]],\"\":\"\"},"
      "\"content\":\"";
  for (int i = 0; doc.size() < 6000; ++i) {
    doc += "line " + std::to_string(i) + " \\\"q\\\" \\\\ \\n\\t\\u00e9 caf\xc3\xa9 \xf0\x9f\x98\x80 \\uD83D\\uDE00 ";
  }
  doc += "\"}";
  ASSERT_TRUE(json::parse(doc).ok());
  const char replacements[] = {'"', '\\', '-', '0', '9', 'e',    '.',    ',',    ':',    '[',    ']',   '{',
                               '}', ' ',  'u', 'D', 'n', '\x01', '\x7f', '\x80', '\xc3', '\xed', '\xff'};
  std::mt19937 rng(21);
  for (int round = 0; round < 1500; ++round) {
    std::string text = doc;
    const int edits = 1 + round % 3;
    for (int e = 0; e < edits; ++e) {
      text[rng() % text.size()] = replacements[rng() % sizeof replacements];
    }
    expect_read_as_library(text, "mutation " + std::to_string(round));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(JsonLarge, WritesTheLibrarysBytes) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  const std::vector<std::string> strings = {
      "",
      "plain",
      controls,
      "\x7f",
      "\"quoted\" \\back\\ /slash/",
      "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80",
      "\xc3",
      "a\x80"
      "b",
      "\xc0\x80",
      "\xed\xa0\x80",
      "\xf4\x90\x80\x80",
      "\xff\xfe",
      "ok\xe2\x82",
      "\xf0\x9f\x98",
      std::string("nul\0byte", 8),
      std::string(70000, 'x') + "\n\"" + std::string(70000, '\xc3'),
      // Escapes all along a long text: the output grows several times on the way.
      std::string(5000, '\x01') + std::string(3000, '"') + std::string(17, '\n'),
      "a" + std::string(20, '\\') + std::string(40000, 'y') + std::string(15, '\x1f'),
  };
  Json object = Json::object();
  Json array = Json::array();
  for (const auto& s : strings) {
    const Json v = s;
    EXPECT_EQ(json::dump(v), v.dump(-1, ' ', false, Json::error_handler_t::replace)) << s.size();
    object[s] = s;
    array.push_back(s);
  }
  const std::vector<Json> values = {
      nullptr,
      true,
      false,
      0,
      -0,
      7u,
      -42,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::uint64_t>::max(),
      0.1,
      -0.0,
      1e300,
      2.5e-310,
      std::nan(""),
      INFINITY,
      3.0,
      Json::array(),
      Json::object(),
      object,
      array,
      Json::binary({1, 2, 3}, 7),
      Json{{"type", "tool_result"}, {"content", strings[5]}, {"n", {1, 2.5, -3}}, {"z", {{"", Json::object()}}}},
  };
  for (const auto& v : values) EXPECT_EQ(json::dump(v), v.dump(-1, ' ', false, Json::error_handler_t::replace));
  OrderedJson record;
  record["zeta"] = "\x01\xff";
  record["alpha"] = {1.5, nullptr, "caf\xc3\xa9"};
  EXPECT_EQ(json::dump(record), record.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));

  // A reused buffer holds exactly the latest value.
  std::string out = "left over from an earlier, longer message";
  json::dump_into(Json{{"a", 1}}, out);
  EXPECT_EQ(out, "{\"a\":1}");
}

// The writer's room grows by what each text needs, never by a share of everything written so far: a buffer that
// already has room for the whole output is written in place, however many texts it holds. (Growing by half the
// output for each short text whose last bytes asked for room zero-filled that half every time: quadratic, 27 s for
// a listing of 200,000 names.) The names are 13 to 15 bytes long, the lengths whose last bytes ask for room.
TEST(JsonLarge, WritesManyShortTextsWithinTheRoomTheOutputNeeds) {
  constexpr int kNames = 20000;
  Json names = Json::array();
  for (int i = 0; i < kNames; ++i) {
    std::string name = "f" + std::to_string(1000000 + i) + ".txt";  // 12 bytes
    names.push_back(name + std::string(static_cast<std::size_t>(1 + i % 3), 'x'));
  }
  const std::string expected = names.dump(-1, ' ', false, Json::error_handler_t::replace);

  struct Row {
    const char* name;
    std::function<void(std::string&)> write;
  };
  const Row rows[] = {
      {"dump_into", [&](std::string& out) { json::dump_into(names, out); }},
      {"TextWriter",
       [&](std::string& out) {
         out.clear();
         json::TextWriter writer(out);
         writer.raw("[");
         for (std::size_t i = 0; i < names.size(); ++i) {
           if (i > 0) writer.raw(",");
           writer.string(names[i].get<std::string>());
         }
         writer.raw("]");
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string out;
    out.reserve(expected.size() + 4096);
    const char* const room = out.data();
    row.write(out);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(static_cast<const void*>(out.data()), static_cast<const void*>(room)) << "the buffer was grown";
  }
}

}  // namespace
}  // namespace pelko
