#include "support/json.hpp"

#include "support/json_fast.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace pelko::json {

namespace {

// Builds the value like the library's own parser, but gives up past kMaxDepth open arrays and objects: the
// library's serialiser and comparisons recurse once per level, so a value nested a hundred thousand deep would
// overflow the stack wherever it goes next.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  explicit DepthLimitedBuilder(Json& out) : Base(out, /*allow_exceptions=*/false) {}

  bool start_object(std::size_t n) { return enter() && Base::start_object(n); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool too_deep() const { return too_deep_; }

 private:
  bool enter() {
    if (++depth_ <= kMaxDepth) return true;
    too_deep_ = true;
    return false;
  }
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

// The library's lexer takes a NUL byte for the end of the text, so whatever follows one would go unread. A NUL is
// never part of a JSON text (not even inside a string, where it must be escaped): the text is refused whole.
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The library's own reader: every text that the fast reader below does not take, and every error.
Result<Json> parse_slowly(std::string_view text) {
  if (holds_nul(text)) return Error("invalid JSON");
  Json out;
  DepthLimitedBuilder builder(out);
  const bool clean = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                     /*strict=*/true, /*ignore_comments=*/false);
  if (builder.too_deep()) return Error("invalid JSON: nested too deep");
  if (!clean || builder.is_errored()) return Error("invalid JSON");
  return out;
}

// Texts from this size on are tokenised by simdjson, whose reader takes a megabyte in a fraction of the time the
// library's character-at-a-time lexer needs; smaller ones gain nothing worth a second reader.
constexpr std::size_t kFastParseFrom = 4096;
}  // namespace

Result<Json> parse(std::string_view text) {
  if (text.size() >= kFastParseFrom) {
    if (auto value = parse_quickly(text, /*padded=*/false)) return std::move(*value);
  }
  return parse_slowly(text);
}

Result<Json> parse_padded(std::string_view text) {
  if (text.size() >= kFastParseFrom) {
    if (auto value = parse_quickly(text, /*padded=*/true)) return std::move(*value);
  }
  return parse_slowly(text);
}

namespace {

// SAX handler that builds nothing and only watches for a key given twice in one object.
struct DuplicateKeyCheck : nlohmann::json_sax<Json> {
  std::vector<std::set<std::string>> open;
  std::size_t depth = 0;
  bool duplicate = false;
  std::string duplicate_key;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    if (++depth > kMaxDepth) return false;
    open.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (!open.back().insert(k).second) {
      duplicate = true;
      duplicate_key = k;
      return false;
    }
    return true;
  }
  bool end_object() override {
    --depth;
    open.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return ++depth <= kMaxDepth; }
  bool end_array() override {
    --depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

Result<Json> parse_strict_object(std::string_view text) {
  if (holds_nul(text)) return Error("invalid JSON");
  DuplicateKeyCheck check;
  const bool clean = Json::sax_parse(text.begin(), text.end(), &check, nlohmann::json::input_format_t::json,
                                     /*strict=*/true, /*ignore_comments=*/false);
  if (check.duplicate) return Error("duplicate key \"" + check.duplicate_key + "\"");
  if (!clean) return Error("invalid JSON");
  auto parsed = parse(text);
  if (!parsed) return parsed;
  if (!parsed->is_object()) return Error("not an object");
  return parsed;
}

namespace {

// Compact serialisation byte for byte as the library's dump with invalid UTF-8 replaced, without its
// character-at-a-time escaping: runs of bytes that need no escape are copied whole. Numbers and anything unusual
// (a string that is not valid UTF-8, binary values) are written by the library's own serialiser into the same text.
template <class J>
class Writer {
 public:
  explicit Writer(std::string& out)
      : out_(out), library_(nlohmann::detail::output_adapter<char>(out), ' ', J::error_handler_t::replace) {}

  void write_text(const std::string& s) { write_string(s, nullptr); }

  void write(const J& v) {
    switch (v.type()) {
      case nlohmann::json::value_t::object: {
        const auto& members = v.template get_ref<const typename J::object_t&>();
        out_.push_back('{');
        bool first = true;
        for (const auto& [key, member] : members) {
          if (!first) out_.push_back(',');
          first = false;
          write_string(key, nullptr);
          out_.push_back(':');
          write(member);
        }
        out_.push_back('}');
        return;
      }
      case nlohmann::json::value_t::array: {
        const auto& items = v.template get_ref<const typename J::array_t&>();
        out_.push_back('[');
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (i > 0) out_.push_back(',');
          write(items[i]);
        }
        out_.push_back(']');
        return;
      }
      case nlohmann::json::value_t::string:
        write_string(v.template get_ref<const typename J::string_t&>(), &v);
        return;
      default:
        library_.dump(v, /*pretty_print=*/false, /*ensure_ascii=*/false, /*indent_step=*/0);
    }
  }

 private:
  // value is the string's own JSON value when there is one (a key has none).
  void write_string(const std::string& s, const J* value) {
    if (!valid_utf8(s)) {
      // The library decides what replaces each invalid sequence.
      library_.dump(value ? *value : J(s), false, false, 0);
      return;
    }
    // One pass over the text in blocks of 16 bytes: a block is stored whole, and only its bytes up to the first one
    // that needs an escape count. The room starts as the text's own length with some slack for escapes and grows
    // when they need more; each step needs at most 22 bytes, the closing quote one.
    const char* const begin = s.data();
    const char* const end = begin + s.size();
    const std::size_t at = out_.size();
    out_.resize(at + s.size() + s.size() / 16 + 64);
    char* w = out_.data() + at;
    char* limit = out_.data() + out_.size();
    // The room grows by what this text needs; the buffer's capacity grows by half when it must. (Growing the size by
    // half of the whole output instead zero-filled that half for every short text whose last bytes asked for more
    // room: quadratic in the output, 27 s for a listing of 200,000 entries.)
    const auto make_room = [&](std::size_t need) {
      if (static_cast<std::size_t>(limit - w) >= need) return;
      const std::size_t used = static_cast<std::size_t>(w - out_.data());
      if (out_.capacity() < used + need) out_.reserve(std::max(used + need, out_.capacity() + out_.capacity() / 2));
      out_.resize(used + need);
      w = out_.data() + used;
      limit = out_.data() + out_.size();
    };
    *w++ = '"';
    const char* p = begin;
    while (end - p >= 16) {
      make_room(static_cast<std::size_t>(end - p) + 32);
      const unsigned m = escapes16(p);
      std::memcpy(w, p, 16);
      if (m == 0) {
        w += 16;
        p += 16;
        continue;
      }
      const int first = std::countr_zero(m);
      w = escape(w + first, byte(p[first]));
      p += first + 1;
    }
    make_room(6 * static_cast<std::size_t>(end - p) + 1);
    for (; p != end; ++p) {
      if (kExtra[byte(*p)] == 0) {
        *w++ = *p;
      } else {
        w = escape(w, byte(*p));
      }
    }
    *w++ = '"';
    out_.resize(static_cast<std::size_t>(w - out_.data()));
  }

  static unsigned char byte(char c) { return static_cast<unsigned char>(c); }

  // Bit i is set when byte i of the 16 at p is a control character, a quote or a backslash.
  static unsigned escapes16(const char* p) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))));
#else
    unsigned m = 0;
    for (int i = 0; i < 16; ++i) m |= (kExtra[byte(p[i])] != 0 ? 1u : 0u) << i;
    return m;
#endif
  }

  // Writes the escape of c at w and returns the position after it.
  static char* escape(char* w, unsigned char c) {
    *w++ = '\\';
    if (kExtra[c] == 1) {
      *w++ = kLetter[c];
      return w;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    const char code[5] = {'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
    std::memcpy(w, code, 5);
    return w + 5;
  }

  // How many bytes the escape of each byte adds (a letter after a backslash, or a six-character escape), and the
  // letter.
  static constexpr std::array<std::uint8_t, 256> kExtra = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 5;
    for (const char c : {'\b', '\t', '\n', '\f', '\r', '"', '\\'}) t[static_cast<unsigned char>(c)] = 1;
    return t;
  }();
  static constexpr std::array<char, 256> kLetter = [] {
    std::array<char, 256> t{};
    t['\b'] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t['\f'] = 'f';
    t['\r'] = 'r';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
  }();

  std::string& out_;
  nlohmann::detail::serializer<J> library_;
};

}  // namespace

struct TextWriter::Impl {
  explicit Impl(std::string& out) : writer(out) {}
  Writer<Json> writer;
};

TextWriter::TextWriter(std::string& out) : out_(out), impl_(std::make_unique<Impl>(out)) {}
TextWriter::~TextWriter() = default;

void TextWriter::string(const std::string& s) { impl_->writer.write_text(s); }

void dump_into(const Json& value, std::string& out) {
  out.clear();
  Writer<Json>(out).write(value);
}

std::string dump(const Json& value) {
  std::string out;
  Writer<Json>(out).write(value);
  return out;
}

std::string dump(const OrderedJson& value) {
  std::string out;
  Writer<OrderedJson>(out).write(value);
  return out;
}

const Json* find(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string str(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool boolean(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  return v && v->is_boolean() && v->get<bool>();
}

std::optional<std::string> opt_str(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::optional<std::int64_t> opt_int(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  if (v && v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> opt_u64(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  if (v && v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace pelko::json
