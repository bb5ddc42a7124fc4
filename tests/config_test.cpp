// Settings file: parse rules, text rules, round trip and the atomic write.
#include "config.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <limits>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pv {
// Readable failure messages; internal linkage so that it cannot clash with another test file.
[[maybe_unused]] static void PrintTo(const Config& config, std::ostream* os) {
  *os << '\n' << config_text(config);
}
}  // namespace pv

namespace {

namespace fs = std::filesystem;
using pv::Config;
using pv::Placement;

// A fresh folder per test under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  // Builds the folder name from the process id, a counter shared by every TempDir in this process
  // and a random_device value, so tests in parallel processes and tests that run one after another
  // in one process get separate folders. The create_directories overload used here throws on
  // failure, which fails the test before it can touch a wrong path.
  TempDir() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("pv_config_test-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(counter++) + "-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  // Puts owner permissions back before removing, because ReadOnlyFolderKeepsTheOldFile takes write
  // permission away from a subfolder, and remove_all cannot delete the entries of such a folder.
  // The error_code overloads keep the destructor from throwing.
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  // Copying is deleted because each copy's destructor would remove the same folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  // Lets a test write `dir / "config.json"` as if TempDir were a path.
  fs::path operator/(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Binary mode writes the bytes unchanged, with no newline translation. Trunc lets a shorter text
// replace a longer one. A failed ASSERT_TRUE here returns only from this helper, so the calling
// test goes on with a file that may be wrong.
void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Reads the whole file in binary mode, so tests compare exact bytes against config_text or
// write_config_file output.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Names in `dir` other than `keep`.
std::vector<std::string> other_entries(const fs::path& dir, const std::string& keep) {
  // Tests call this after a save to check that no temporary or other file was left next to the
  // target.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename() != keep) names.push_back(entry.path().filename().string());
  return names;
}

// This is what load_config returns, per these tests, when the file is missing, unreadable or not
// valid UTF-8. A file that reads but fails to parse gives plain Config{} instead, with moved
// false.
Config defaults_moved() {
  Config c;
  c.moved = true;
  return c;
}

Placement example_placement() {
  // Placement is positional in the order monitor, mon_w, mon_h, x, y, w, h, matching the key order
  // in kExampleText. The raw string keeps the backslashes literal.
  return Placement{R"(\\.\DISPLAY1)", 800, 600, 156, 24, 620.5, 552};
}

// This is the Config that kExampleText stands for. ExampleFiles checks text to Config, and
// ExampleIsFifteenLines checks Config to text.
Config example_config() {
  Config c;
  c.placement = example_placement();
  c.autostart = false;
  c.bar = "left";
  c.lang = "vi";
  c.moved = true;
  return c;
}

// The exact output of config_text for Config{}: two-space indent, ": " after each key, one key per
// line and no final newline.
const std::string kDefaultsText =
    "{\n"
    "  \"placement\": null,\n"
    "  \"autostart\": true,\n"
    "  \"bar\": \"auto\",\n"
    "  \"lang\": null,\n"
    "  \"moved\": false\n"
    "}";

// The monitor's backslashes are doubled once by JSON and again by C++. Whole doubles such as 156
// are written as 156.0, while the integer fields mon_w and mon_h have no fraction.
const std::string kExampleText =
    "{\n"
    "  \"placement\": {\n"
    "    \"monitor\": \"\\\\\\\\.\\\\DISPLAY1\",\n"
    "    \"mon_w\": 800,\n"
    "    \"mon_h\": 600,\n"
    "    \"x\": 156.0,\n"
    "    \"y\": 24.0,\n"
    "    \"w\": 620.5,\n"
    "    \"h\": 552.0\n"
    "  },\n"
    "  \"autostart\": false,\n"
    "  \"bar\": \"left\",\n"
    "  \"lang\": \"vi\",\n"
    "  \"moved\": true\n"
    "}";

// For example, nested(3, "x") gives "[[[x]]]". It is used to reach the nesting limit exactly.
std::string nested(int levels, std::string_view inner = "") {
  return std::string(static_cast<size_t>(levels), '[') + std::string(inner) +
         std::string(static_cast<size_t>(levels), ']');
}

// A placement text with its fields in object form and `extra` members added at the end.
std::string placement_text(std::string_view mon_w, std::string_view x = "1",
                           std::string_view extra = "") {
  // placement_text("1") gives
  // {"placement":{"monitor":"m","mon_w":1,"mon_h":2,"x":1,"y":4,"w":5,"h":6}}. Only mon_w, x and
  // the extra members vary, and with_placement builds the Config to expect.
  return R"({"placement":{"monitor":"m","mon_w":)" + std::string(mon_w) + R"(,"mon_h":2,"x":)" +
         std::string(x) + R"(,"y":4,"w":5,"h":6)" + std::string(extra) + "}}";
}

// This is the expected value for placement_text(mon_w, x), with monitor "m" and mon_h, y, w, h
// fixed at 2, 4, 5, 6.
Config with_placement(uint32_t mon_w, double x) {
  Config c;
  c.placement = Placement{"m", mon_w, 2, x, 4, 5, 6};
  return c;
}

// Config{} with only bar changed, so a case checks that nothing else moved.
Config with_bar(std::string bar) {
  Config c;
  c.bar = std::move(bar);
  return c;
}

// ---------------------------------------------------------------------------------------------
// Parse rules

struct ParseCase {
  // Printed in the SCOPED_TRACE, so a failing row can be found.
  std::string name;
  std::string text;
  std::optional<Config> expected;  // nothing: a parse error, so the defaults with moved false
};

// An empty optional named for readability, so each table row shows plainly that it expects a parse
// error.
const std::optional<Config> kParseError;

// Cases are grouped by the rule they test. The Table test runs every case through both
// parse_config and load_config.
std::vector<ParseCase> parse_cases() {
  std::vector<ParseCase> cases = {
      // Rule 1: one value, white space only around it.
      {"empty", "", kParseError},
      {"white space only", " \t\r\n ", kParseError},
      {"byte-order mark", "\xEF\xBB\xBF{}", kParseError},
      {"object", "{}", Config{}},
      {"white space around", " \t\r\n{ \t\r\n} \t\r\n", Config{}},
      {"form feed is no white space", "\f{}", kParseError},
      {"vertical tab is no white space", "{}\v", kParseError},
      {"no-break space is no white space", "\xC2\xA0{}", kParseError},
      {"trailing garbage", "{} x", kParseError},
      {"two values", "{}{}", kParseError},
      {"trailing NUL", std::string("{}\0", 3), kParseError},
      {"line comment", "// c\n{}", kParseError},
      {"block comment", "{/* c */}", kParseError},
      {"trailing comma in object", R"({"bar":"a",})", kParseError},
      {"trailing comma in array", "[null,]", kParseError},
      {"leading comma", R"({,"bar":"a"})", kParseError},
      {"missing comma", R"({"bar":"a" "moved":true})", kParseError},
      {"missing colon", R"({"bar" "a"})", kParseError},
      {"single quotes", "{'bar':'a'}", kParseError},
      {"unquoted key", "{bar:\"a\"}", kParseError},
      {"unclosed object", R"({"bar":"a")", kParseError},
      {"unclosed array", "[null", kParseError},
      {"unclosed string", R"({"bar":"a})", kParseError},
      // Rule 2: an object or an array.
      {"null", "null", kParseError},
      {"true", "true", kParseError},
      {"string", "\"auto\"", kParseError},
      {"number", "1", kParseError},
      // Rule 3: object form.
      {"all keys", R"({"moved":true,"lang":"vi","bar":"left","autostart":false,"placement":null})",
       [] {
         Config c;
         // The comma operator chains the four assignments into one statement.
         c.autostart = false, c.bar = "left", c.lang = "vi", c.moved = true;
         return c;
       }()},
      {"lang null", R"({"lang":null})", Config{}},
      {"bar middle kept", R"({"bar":"middle"})", with_bar("middle")},
      {"bar empty", R"({"bar":""})", with_bar("")},
      {"duplicate key", R"({"bar":"a","bar":"b"})", kParseError},
      {"duplicate key same value", R"({"moved":true,"moved":true})", kParseError},
      {"duplicate key spelled with an escape", R"({"bar":"a","\u0062ar":"a"})", kParseError},
      {"key with an escape", R"({"\u0062ar":"left"})", with_bar("left")},
      {"keys compared with case", R"({"Bar":"left","MOVED":7})", Config{}},
      {"key with NUL is another key", R"({"bar\u0000":1})", Config{}},
      {"unknown keys skipped whatever their value",
       R"({"x":{"a":[1,-2.5e3,true,false,null,"s",{}],"b":{}},"bar":"top","y":[],"z":null,"w":"\ud83d\ude00"})",
       with_bar("top")},
      {"unknown key repeated is skipped each time", R"({"x":1,"x":2})", Config{}},
      {"repeated key inside a skipped value", R"({"x":{"a":1,"a":2}})", Config{}},
      {"unknown key with an invalid value", R"({"x":[1,]})", kParseError},
      {"unknown key with a lone surrogate", R"({"x":"\ud800"})", kParseError},
      {"unknown key with a number too large", R"({"x":1e999})", kParseError},
      // Rule 4: array form.
      {"array null", "[null]", Config{}},
      {"array defaults written out", R"([null,true,"auto",null,false])", Config{}},
      {"array empty", "[]", kParseError},
      {"array five", R"([null,false,"right","en",true])",
       [] {
         Config c;
         c.autostart = false, c.bar = "right", c.lang = "en", c.moved = true;
         return c;
       }()},
      {"array three", R"([null,false,"right"])",
       [] {
         Config c;
         c.autostart = false, c.bar = "right";
         return c;
       }()},
      {"array six", R"([null,true,"auto",null,false,1])", kParseError},
      {"array six null", R"([null,true,"auto",null,false,null])", kParseError},
      {"array placement object", R"([{"monitor":"m","mon_w":1,"mon_h":2,"x":1,"y":4,"w":5,"h":6}])",
       with_placement(1, 1)},
      {"array wrong first type", "[true]", kParseError},
      // Rule 5: value types exact.
      {"moved yes", R"({"moved":"yes"})", kParseError},
      {"moved 1", R"({"moved":1})", kParseError},
      {"moved null", R"({"moved":null})", kParseError},
      {"autostart null", R"({"autostart":null})", kParseError},
      {"autostart capitalised", R"({"autostart":True})", kParseError},
      {"autostart truncated", R"({"autostart":tru})", kParseError},
      {"autostart run on", R"({"autostart":truex})", kParseError},
      {"bar null", R"({"bar":null})", kParseError},
      {"bar number", R"({"bar":1})", kParseError},
      {"lang number", R"({"lang":1})", kParseError},
      {"lang false", R"({"lang":false})", kParseError},
      {"placement true", R"({"placement":true})", kParseError},
      {"placement string", R"({"placement":"x"})", kParseError},
      {"placement empty object", R"({"placement":{}})", kParseError},
      // Rule 6: placement.
      {"placement", placement_text("1"), with_placement(1, 1)},
      {"placement keys in another order",
       R"({"placement":{"h":6,"w":5,"y":4,"x":1,"mon_h":2,"mon_w":1,"monitor":"m"}})",
       with_placement(1, 1)},
      {"placement unknown keys skipped", placement_text("1", "1", R"(,"dpi":{"a":[1]},"z":null)"),
       with_placement(1, 1)},
      {"placement six of seven keys",
       R"({"placement":{"monitor":"m","mon_w":1,"mon_h":2,"x":1,"y":4,"w":5}})", kParseError},
      {"placement repeated key", placement_text("1", "1", R"(,"h":6)"), kParseError},
      {"placement array", R"({"placement":["m",1,2,1,4,5,6]})", with_placement(1, 1)},
      {"placement array six", R"({"placement":["m",1,2,1,4,5]})", kParseError},
      {"placement array eight", R"({"placement":["m",1,2,1,4,5,6,7]})", kParseError},
      {"placement monitor null",
       R"({"placement":{"monitor":null,"mon_w":1,"mon_h":2,"x":1,"y":4,"w":5,"h":6}})",
       kParseError},
      {"placement x null", placement_text("1", "null"), kParseError},
      {"placement x string", placement_text("1", "\"1\""), kParseError},
      // mon_w and mon_h: JSON integers 0 to 4294967295 as written.
      {"mon_w 0", placement_text("0"), with_placement(0, 1)},
      {"mon_w max", placement_text("4294967295"), with_placement(4294967295u, 1)},
      {"mon_w -1", placement_text("-1"), kParseError},
      {"mon_w -0", placement_text("-0"), kParseError},
      {"mon_w 4294967296", placement_text("4294967296"), kParseError},
      {"mon_w 18446744073709551616", placement_text("18446744073709551616"), kParseError},
      {"mon_w 1.0", placement_text("1.0"), kParseError},
      {"mon_w 1e2", placement_text("1e2"), kParseError},
      {"mon_w 1E2", placement_text("1E2"), kParseError},
      {"mon_w leading zero", placement_text("01"), kParseError},
      {"mon_w plus", placement_text("+1"), kParseError},
      {"mon_w string", placement_text("\"1\""), kParseError},
      // x, y, w, h: any JSON number; JSON's number grammar exactly.
      {"x negative", placement_text("1", "-3.25"), with_placement(1, -3.25)},
      {"x exponent", placement_text("1", "1.5E+2"), with_placement(1, 150)},
      {"x negative exponent", placement_text("1", "15e-1"), with_placement(1, 1.5)},
      {"x zero fraction", placement_text("1", "0.5"), with_placement(1, 0.5)},
      {"x large integer", placement_text("1", "18446744073709551616"),
       with_placement(1, 18446744073709551616.0)},
      {"x underflow to zero", placement_text("1", "1e-400"), with_placement(1, 0)},
      {"x smallest subnormal", placement_text("1", "5e-324"), with_placement(1, 5e-324)},
      {"x largest", placement_text("1", "1.7976931348623157e308"),
       with_placement(1, 1.7976931348623157e308)},
      {"x too large", placement_text("1", "1e999"), kParseError},
      {"x too large negative", placement_text("1", "-1e999"), kParseError},
      {"x rounds up to infinity", placement_text("1", "1.7976931348623159e308"), kParseError},
      {"x huge exponent", placement_text("1", "1e99999999999999999999999"), kParseError},
      {"x tiny exponent", placement_text("1", "1e-99999999999999999999999"), with_placement(1, 0)},
      {"x plus", placement_text("1", "+1"), kParseError},
      {"x leading zero", placement_text("1", "01"), kParseError},
      {"x negative leading zero", placement_text("1", "-01"), kParseError},
      {"x no integer part", placement_text("1", ".5"), kParseError},
      {"x no fraction digits", placement_text("1", "1."), kParseError},
      {"x no exponent digits", placement_text("1", "1e"), kParseError},
      {"x no exponent digits after sign", placement_text("1", "1e+"), kParseError},
      {"x minus alone", placement_text("1", "-"), kParseError},
      {"x NaN", placement_text("1", "NaN"), kParseError},
      {"x Infinity", placement_text("1", "Infinity"), kParseError},
      {"x -Infinity", placement_text("1", "-Infinity"), kParseError},
      {"x hexadecimal", placement_text("1", "0x10"), kParseError},
      // Strings: escapes, surrogates, control characters.
      {"escapes", R"({"bar":"\"\\\/\b\f\n\r\t"})", with_bar("\"\\/\b\f\n\r\t")},
      {"unicode escape", R"({"bar":"\u00e9\u00C9"})", with_bar("\u00e9\u00c9")},
      {"unicode escape NUL", R"({"bar":"a\u0000b"})", with_bar(std::string("a\0b", 3))},
      {"surrogate pair", R"({"bar":"\ud83d\ude00"})", with_bar("\U0001F600")},
      {"raw non-ASCII", "{\"bar\":\"\xEC\x99\xBC\xEC\xAA\xBD \U0001F600\"}",
       with_bar("\xEC\x99\xBC\xEC\xAA\xBD \U0001F600")},
      {"raw DEL", "{\"bar\":\"\x7F\"}", with_bar("\x7F")},
      {"lone high surrogate", R"({"bar":"\ud83d"})", kParseError},
      {"lone high surrogate before text", R"({"bar":"\ud83dx"})", kParseError},
      {"high surrogate before a non-surrogate", R"({"bar":"\ud83d\u0041"})", kParseError},
      {"two high surrogates", R"({"bar":"\ud83d\ud83d"})", kParseError},
      {"lone low surrogate", R"({"bar":"\ude00"})", kParseError},
      {"short unicode escape", R"({"bar":"\u00e"})", kParseError},
      {"bad hex digit", R"({"bar":"\u00g0"})", kParseError},
      {"unknown escape", R"({"bar":"\x41"})", kParseError},
      {"escaped single quote", R"({"bar":"\'"})", kParseError},
      {"raw line feed in string", "{\"bar\":\"a\nb\"}", kParseError},
      {"raw tab in string", "{\"bar\":\"a\tb\"}", kParseError},
      {"raw NUL in string", std::string("{\"bar\":\"a\0b\"}", 12), kParseError},
  };

  // Nesting: at most 127 arrays or objects, the outer Config object counted.
  cases.push_back({"depth 127", R"({"x":)" + nested(126) + "}", Config{}});
  // The outer object plus 127 brackets gives 128 levels, one past the limit, while the case before
  // it reaches exactly 127.
  cases.push_back({"depth 128", R"({"x":)" + nested(127) + "}", kParseError});
  // Outer object, 125 arrays and the inner {"a":1} make 127 levels, so objects count toward depth
  // the same as arrays.
  cases.push_back(
      {"depth 127 with objects", R"({"x":)" + nested(125, R"({"a":1})") + "}", Config{}});
  cases.push_back(
      {"depth 128 with objects", R"({"x":)" + nested(126, R"({"a":1})") + "}", kParseError});
  // The outer array plus the placement array give depth 2.
  cases.push_back({"depth 2 in array form", R"([["m",1,2,1,4,5,6]])", with_placement(1, 1)});
  // The Config object and the placement object add 2 levels, so 125 arrays reach 127 and 126 reach
  // 128. The depth count carries on through placement's unknown keys.
  cases.push_back({"depth 127 inside placement", placement_text("1", "1", R"(,"z":)" + nested(125)),
                   with_placement(1, 1)});
  cases.push_back({"depth 128 inside placement", placement_text("1", "1", R"(,"z":)" + nested(126)),
                   kParseError});
  return cases;
}

// Every case is checked twice. parse_config must give exactly `expected`, or nullopt on an error.
// Then the same bytes are written to a file, and load_config must give that Config, or Config{}
// with moved false when parsing fails. One file is reused, because write_bytes truncates it each
// time.
TEST(ConfigParse, Table) {
  TempDir dir;
  const fs::path file = dir / "config.json";
  for (const ParseCase& c : parse_cases()) {
    // The text is cut to 200 characters so the long depth cases don't flood the failure output.
    SCOPED_TRACE(c.name + ": " + c.text.substr(0, 200));
    EXPECT_EQ(pv::parse_config(c.text), c.expected);
    write_bytes(file, c.text);
    EXPECT_EQ(pv::load_config(file), c.expected.value_or(Config{}));
  }
}

// -0.0 compares equal to 0.0, so signbit is the only check that the sign was kept.
TEST(ConfigParse, NegativeZeroIsKept) {
  const auto c = pv::parse_config(placement_text("1", "-0.0"));
  ASSERT_TRUE(c && c->placement);
  EXPECT_EQ(c->placement->x, 0.0);
  EXPECT_TRUE(std::signbit(c->placement->x));
  // -1e-400 underflows, and the result must be negative zero, not positive zero.
  const auto u = pv::parse_config(placement_text("1", "-1e-400"));
  ASSERT_TRUE(u && u->placement);
  EXPECT_TRUE(std::signbit(u->placement->x));
}

// The two sample texts must parse to the Configs they were written from.
TEST(ConfigParse, ExampleFiles) {
  EXPECT_EQ(pv::parse_config(kDefaultsText), Config{});
  EXPECT_EQ(pv::parse_config(kExampleText), example_config());
}

// Reading step 2: unreadable files and invalid UTF-8 give the defaults with moved true.
TEST(ConfigLoad, UnreadableGivesDefaultsMoved) {
  // A missing file and a file inside a missing folder both count as unreadable.
  TempDir dir;
  EXPECT_EQ(pv::load_config(dir / "config.json"), defaults_moved()) << "missing file";
  EXPECT_EQ(pv::load_config(dir / "no-such-folder/config.json"), defaults_moved())
      << "missing folder";
  // A folder with the settings file's name can't be read as a file.
  fs::create_directory(dir / "folder.json");
  EXPECT_EQ(pv::load_config(dir / "folder.json"), defaults_moved()) << "a folder";
  // An empty path is treated like a missing file.
  EXPECT_EQ(pv::load_config(""), defaults_moved()) << "empty path";
}

TEST(ConfigLoad, InvalidUtf8GivesDefaultsMoved) {
  TempDir dir;
  const fs::path file = dir / "config.json";
  // Each case has bytes that are not valid UTF-8, including inside an unknown key's value and
  // after the closing brace. The whole file is rejected with moved true, not just treated as a
  // parse error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"lone 0xFF", "\xFF"},
      {"inside a valid file", "{\"bar\":\"\xFF\"}"},
      {"in an unknown key", "{\"x\":\"\x80\"}"},
      {"overlong slash", "{\"bar\":\"\xC0\xAF\"}"},
      {"overlong three bytes", "{\"bar\":\"\xE0\x80\xAF\"}"},
      {"encoded surrogate", "{\"bar\":\"\xED\xA0\x80\"}"},
      {"above U+10FFFF", "{\"bar\":\"\xF4\x90\x80\x80\"}"},
      {"truncated sequence", "{\"bar\":\"\xE2\x82\"}"},
      {"truncated at the end", "{}\xE2\x82"},
      {"continuation byte alone", "{}\x80"},
      {"five-byte lead", "{\"bar\":\"\xF8\x88\x80\x80\x80\"}"},
      {"after eight ASCII bytes", "{\"bar\":\"abcdefgh\xFF\"}"},
  };
  // The same file is overwritten for every case.
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    write_bytes(file, bytes);
    EXPECT_EQ(pv::load_config(file), defaults_moved());
  }
  // Valid multi-byte text of every length is accepted.
  write_bytes(file, "{\"bar\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"}");
  // The valid multi-byte sequences come back in bar unchanged, byte for byte.
  EXPECT_EQ(pv::load_config(file),
            with_bar("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"));
}

// Hostile input never crashes, overflows the stack or takes long.
TEST(ConfigLoad, HostileInput) {
  TempDir dir;
  const fs::path file = dir / "config.json";
  // big is 8 << 20 = 8388608 bytes, long enough that recursing once per bracket could exhaust the
  // stack.
  const size_t big = 8u << 20;

  // 8 MiB of unclosed '[' passes the 127-level limit early and parses as an error, giving Config{}
  // with moved false.
  write_bytes(file, std::string(big, '['));
  EXPECT_EQ(pv::load_config(file), Config{});

  std::string objects;
  while (objects.size() < big) objects += "{\"a\":";
  write_bytes(file, objects);
  EXPECT_EQ(pv::load_config(file), Config{});

  // Balanced brackets, but far deeper than 127, still give a parse error.
  write_bytes(file, R"({"x":)" + std::string(big, '[') + std::string(big, ']') + "}");
  EXPECT_EQ(pv::load_config(file), Config{});

  const std::string long_text(big, 'a');
  // Only nesting is limited: an 8 MiB string value is accepted whole.
  write_bytes(file, R"({"bar":")" + long_text + "\"}");
  EXPECT_EQ(pv::load_config(file), with_bar(long_text));

  std::string escaped;
  // 100000 escaped surrogate pairs, each 12 characters of input, each decode to 4 UTF-8 bytes, so
  // bar must be 400000 bytes.
  for (size_t i = 0; i < 100000; ++i) escaped += "\\ud83d\\ude00";
  const auto parsed = pv::parse_config(R"({"bar":")" + escaped + "\"}");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->bar.size(), 400000u);

  // Numbers with very many digits.
  EXPECT_FALSE(pv::parse_config(placement_text("1", "1" + std::string(100000, '0'))));
  // A leading 1 followed by 100000 zeros for x overflows a double and is rejected. The value 0.
  // followed by 100000 zeros then 1 is about 1e-100001, which underflows to 0 instead of failing.
  EXPECT_EQ(pv::parse_config(placement_text("1", "0." + std::string(100000, '0') + "1")),
            with_placement(1, 0));
  // 1 followed by 400 zeros, times 1e-400, is exactly 1. The digits and the exponent must be
  // combined, not each overflowed on its own.
  EXPECT_EQ(pv::parse_config(placement_text("1", "1" + std::string(400, '0') + "e-400")),
            with_placement(1, 1));
  // 0. followed by 400 zeros then 15 is 15e-402; times 1e401 that gives 1.5.
  EXPECT_EQ(pv::parse_config(placement_text("1", "0." + std::string(400, '0') + "15e401")),
            with_placement(1, 1.5));
  // mon_w with 100001 digits is far above 4294967295, so it must be rejected, not wrapped around.
  EXPECT_FALSE(pv::parse_config(placement_text("1" + std::string(100000, '0'))));
}

// ---------------------------------------------------------------------------------------------
// Text rules

TEST(ConfigText, DefaultsAreSevenLines) {
  // Seven lines: the braces plus five keys, with placement and lang written as null.
  EXPECT_EQ(pv::config_text(Config{}), kDefaultsText);
}

TEST(ConfigText, ExampleIsFifteenLines) {
  EXPECT_EQ(pv::config_text(example_config()), kExampleText);
}

TEST(ConfigText, DefaultBar) {
  // default_bar and the default member value must agree.
  EXPECT_EQ(pv::default_bar(), "auto");
  EXPECT_EQ(Config{}.bar, "auto");
}

// Takes the text between `"x": ` and the next ",\n". x is never the last placement field, so a
// comma always follows it.
std::string written_x(double x) {
  Config c;
  c.placement = Placement{"", 0, 0, x, 0, 0, 0};
  const std::string text = pv::config_text(c);
  const std::string key = "\"x\": ";
  const size_t start = text.find(key) + key.size();
  return text.substr(start, text.find(",\n", start) - start);
}

// Read together, these cases show the rules. Whole values below 1e16 get ".0", while 1e16 and
// above use an exponent with "+". Values from 1e-5 up are plain decimals, and anything smaller
// uses an exponent with no "+" and no leading zeros. Digits are as few as read back to the same
// double, so 1.0/3 has 16. Non-finite values become null.
TEST(ConfigText, Floats) {
  const std::vector<std::pair<double, std::string>> cases = {
      {24, "24.0"},
      {620.5, "620.5"},
      {0, "0.0"},
      {-0.0, "-0.0"},
      {1, "1.0"},
      {-3.25, "-3.25"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {1e16, "1e+16"},
      {-1e16, "-1e+16"},
      {1.5e16, "1.5e+16"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e15, "1000000000000000.0"},
      {123456789012345.6, "123456789012345.6"},
      {0.0000015, "1.5e-6"},
      {0.00001, "0.00001"},
      {-0.00001, "-0.00001"},
      {0.000012345, "0.000012345"},
      {std::nextafter(0.00001, 0.0), "9.999999999999999e-6"},
      {1e-7, "1e-7"},
      {1.5e300, "1.5e+300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  // Streaming `value` prints the double that failed.
  for (const auto& [value, text] : cases) EXPECT_EQ(written_x(value), text) << value;
}

TEST(ConfigText, IntegersAndBooleans) {
  Config c;
  // The largest uint32 is written as a plain integer, with no ".0" or exponent.
  c.placement = Placement{"", 4294967295u, 0, 0, 0, 0, 0};
  c.autostart = false;
  const std::string text = pv::config_text(c);
  EXPECT_NE(text.find("\"mon_w\": 4294967295,\n"), std::string::npos);
  EXPECT_NE(text.find("\"mon_h\": 0,\n"), std::string::npos);
  EXPECT_NE(text.find("\"autostart\": false,\n"), std::string::npos);
}

// bar is always followed by lang, so ",\n" always ends its value.
std::string written_bar(const std::string& bar) {
  const std::string text = pv::config_text(with_bar(bar));
  const std::string key = "\"bar\": ";
  const size_t start = text.find(key) + key.size();
  return text.substr(start, text.find(",\n", start) - start);
}

TEST(ConfigText, StringEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"auto", R"("auto")"},
      {"", R"("")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {R"(\\.\DISPLAY1)", R"("\\\\.\\DISPLAY1")"},
      {"/", R"("/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"\x01\x0B\x1F", R"("\u0001\u000b\u001f")"},
      {"\x1A\x1B", R"("\u001a\u001b")"},
      {"\x7F", "\"\x7F\""},
      {"\xC3\xA9 \xEC\x99\xBC \U0001F600", "\"\xC3\xA9 \xEC\x99\xBC \U0001F600\""},
      {"a\"b\\c\nd", R"("a\"b\\c\nd")"},
      {"'<>&", R"("'<>&")"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(written_bar(value), text);
}

TEST(ConfigText, LangAndMonitorAreEscapedToo) {
  Config c;
  // Monitor and lang go through the same escaping as bar.
  c.placement = Placement{"a\"b", 1, 1, 1, 1, 1, 1};
  c.lang = "v\ti";
  const std::string text = pv::config_text(c);
  EXPECT_NE(text.find("\"monitor\": \"a\\\"b\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"lang\": \"v\\ti\",\n"), std::string::npos) << text;
}

// A NaN or an infinity is written as null, which makes the file unparsable at the next start.
TEST(ConfigText, NonFiniteFileIsUnparsableNextTime) {
  Config c = example_config();
  // A NaN width is written as null. Placement numbers may not be null, so the next load would
  // parse to an error and give Config{}.
  c.placement->w = std::numeric_limits<double>::quiet_NaN();
  const std::string text = pv::config_text(c);
  EXPECT_NE(text.find("\"w\": null,\n"), std::string::npos);
  EXPECT_EQ(pv::parse_config(text), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Round trip: config_text -> file -> load_config gives the same Config.

TEST(ConfigRoundTrip, ThroughTheFile) {
  TempDir dir;
  const fs::path file = dir / "config.json";
  std::string controls;
  // controls holds every byte from 0x00 to 0x1F, so each one must escape and unescape correctly.
  for (int ch = 0; ch < 0x20; ++ch) controls += static_cast<char>(ch);
  std::vector<Config> configs = {Config{}, defaults_moved(), example_config()};
  {
    Config c;
    // Extreme values: mon_w 0, mon_h at its maximum, negative zero, the smallest subnormal, the
    // largest finite double and 0.1, which has no exact binary form.
    c.placement = Placement{controls + "\"\\/\x7F\xEC\x99\xBC\U0001F600",
                            0,
                            4294967295u,
                            -0.0,
                            5e-324,
                            1.7976931348623157e308,
                            0.1};
    c.bar = "middle";
    c.lang = controls;
    configs.push_back(c);
  }
  {
    Config c;
    // These values sit at the format's switch points. 1e16 is the first value written with an
    // exponent, and the value just above 1e-5 is still written in plain form.
    c.placement =
        Placement{"", 3840, 2160, -1e-7, 1e16, 123456789012345.6, std::nextafter(0.00001, 1.0)};
    c.autostart = false;
    c.lang = "";
    configs.push_back(c);
  }
  for (const Config& config : configs) {
    // ASSERT ends the test at the first failed write instead of comparing a file that was never
    // written.
    ASSERT_TRUE(pv::write_config_file(file, pv::config_text(config)));
    const Config back = pv::load_config(file);
    EXPECT_EQ(back, config);
    // Needed because operator== treats -0.0 and 0.0 as equal.
    if (config.placement && back.placement) {
      EXPECT_EQ(std::signbit(back.placement->x), std::signbit(config.placement->x));
    }
    // Writing what was read gives the same bytes.
    EXPECT_EQ(pv::config_text(back), read_bytes(file));
  }
}

TEST(ConfigRoundTrip, RandomDoubles) {
  // A fixed seed makes any failure repeat the same way on every run.
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 200000; ++i) {
    // Random 64-bit patterns, read as doubles, cover every exponent, including subnormals. The NaN
    // and infinity patterns are skipped because they are written as null.
    const double v = std::bit_cast<double>(rng());
    if (!std::isfinite(v)) continue;
    Config c;
    c.placement = Placement{"", 1, 1, v, -v, v / 3, v * 1e-10};
    if (!std::isfinite(c.placement->w) || !std::isfinite(c.placement->h)) continue;
    const auto back = pv::parse_config(pv::config_text(c));
    ASSERT_TRUE(back) << pv::config_text(c);
    // The bits are compared first, so -0.0 against 0.0 or a last-bit difference shows up with the
    // text that produced it.
    ASSERT_EQ(std::bit_cast<uint64_t>(back->placement->x), std::bit_cast<uint64_t>(v))
        << pv::config_text(c);
    ASSERT_EQ(*back, c) << pv::config_text(c);
  }
}

// Unknown keys are read and not written back.
TEST(ConfigRoundTrip, UnknownKeysAreDropped) {
  // The array-form placement and the unknown "extra" key are both accepted.
  const auto c = pv::parse_config(R"({"extra":[1,2],"bar":"left","placement":["m",1,2,1,4,5,6]})");
  ASSERT_TRUE(c);
  Config expected = with_placement(1, 1);
  expected.bar = "left";
  EXPECT_EQ(*c, expected);
  // config_text writes only the five known keys, so unknown ones are lost on the next save.
  EXPECT_EQ(pv::config_text(*c).find("extra"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The atomic write

TEST(ConfigWrite, CreatesMissingFolders) {
  TempDir dir;
  // Neither "a" nor "b" exists before the save, so write_config_file must create both levels.
  const fs::path file = dir.path() / "a" / "b" / "config.json";
  ASSERT_TRUE(pv::write_config_file(file, kExampleText));
  EXPECT_EQ(read_bytes(file), kExampleText);
  // Nothing but the target may remain in the new folder, with no temporary left behind.
  EXPECT_TRUE(other_entries(file.parent_path(), "config.json").empty());
}

TEST(ConfigWrite, ReplacesTheWholeFile) {
  TempDir dir;
  const fs::path file = dir / "config.json";
  // The old file is 10000 bytes, longer than either text, so any leftover tail would show in the
  // compare.
  write_bytes(file, std::string(10000, 'x'));
  ASSERT_TRUE(pv::write_config_file(file, kExampleText));
  EXPECT_EQ(read_bytes(file), kExampleText);
  ASSERT_TRUE(pv::write_config_file(file, kDefaultsText));
  EXPECT_EQ(read_bytes(file),
            kDefaultsText);  // the second of two writes last, nothing of the first
  // An empty text is written as given, even though load_config would treat that file as a parse
  // error.
  ASSERT_TRUE(pv::write_config_file(file, ""));
  EXPECT_EQ(read_bytes(file), "");
  EXPECT_TRUE(other_entries(dir.path(), "config.json").empty());
}

TEST(ConfigWrite, TargetIsAFolder) {
  TempDir dir;
  const fs::path file = dir / "config.json";
  // The target path is a folder that already holds a file. The save must fail without removing or
  // replacing the folder.
  fs::create_directory(file);
  write_bytes(file / "inside", "keep");
  EXPECT_FALSE(pv::write_config_file(file, kExampleText));
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_EQ(read_bytes(file / "inside"), "keep");
  // A failed save must also remove its temporary file.
  EXPECT_TRUE(other_entries(dir.path(), "config.json").empty());
}

TEST(ConfigWrite, ParentIsAFile) {
  TempDir dir;
  const fs::path parent = dir / "folder";
  write_bytes(parent, "old");
  // The parent "folder" is a regular file, so no folder can be created and the save fails.
  EXPECT_FALSE(pv::write_config_file(parent / "config.json", kExampleText));
  // The file standing in the way keeps its content.
  EXPECT_EQ(read_bytes(parent), "old");
  EXPECT_TRUE(other_entries(dir.path(), "folder").empty());
}

// POSIX permissions, resource limits and symbolic links; the Windows build has its own tests.
#ifndef _WIN32
TEST(ConfigWrite, ReadOnlyFolderKeepsTheOldFile) {
  // The superuser ignores the folder's permission bits, so the save would succeed and the test
  // would mean nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir dir;
  const fs::path folder = dir / "ro";
  fs::create_directory(folder);
  write_bytes(folder / "config.json", kDefaultsText);
  // With read and execute but no write permission, the old file stays readable, but no temporary
  // can be created in the folder.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(pv::write_config_file(folder / "config.json", kExampleText));
  // Permissions are restored before reading, and before TempDir removes the folder.
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(read_bytes(folder / "config.json"), kDefaultsText);
  EXPECT_TRUE(other_entries(folder, "config.json").empty());
}

// A write that fails half-way (here: the file-size limit of the process) leaves the old file whole
// and no temporary file behind. Written in place, this would shorten the file.
TEST(ConfigWrite, FailureMidWriteKeepsTheOldFile) {
  TempDir dir;
  const fs::path file = dir / "config.json";
  write_bytes(file, kDefaultsText);

  rlimit old_limit{};
  // The current limit is kept so it can be restored exactly.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default, exceeding RLIMIT_FSIZE raises SIGXFSZ, which ends the process. Ignoring it makes
  // the write fail with an error that write_config_file can report instead.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // 16 bytes is less than kExampleText, so the new write fails partway. The old file was written
  // before the limit was lowered.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = pv::write_config_file(file, kExampleText);
  // The limit and the handler are restored before any EXPECT, so the rest of the test run is not
  // limited.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(written);
  EXPECT_EQ(read_bytes(file), kDefaultsText);
  EXPECT_TRUE(other_entries(dir.path(), "config.json").empty());
  // The untouched old text still loads as the defaults, with moved false.
  EXPECT_EQ(pv::load_config(file), Config{});
}

TEST(ConfigWrite, KeepsPermissionBits) {
  TempDir dir;
  const fs::path file = dir / "config.json";
  write_bytes(file, kDefaultsText);
  // Owner read and write only. After the save, the file must keep these bits instead of taking the
  // temporary's mode.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(pv::write_config_file(file, kExampleText));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ConfigWrite, SymbolicLinkStaysALink) {
  TempDir dir;
  const fs::path real = dir / "real.json";
  const fs::path link = dir / "config.json";
  write_bytes(real, kDefaultsText);
  // The link target is relative, so the link resolves inside the same folder.
  fs::create_symlink("real.json", link);
  // The save writes through the link into real.json and leaves the link itself in place.
  ASSERT_TRUE(pv::write_config_file(link, kExampleText));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_bytes(real), kExampleText);
  EXPECT_EQ(pv::load_config(link), example_config());
}

// A process ended by force between creating its temporary and renaming it leaves the temporary
// behind; the next save removes it, and the settings file always holds one whole saved text.
TEST(ConfigWrite, SavesKilledAtRandomLeaveOneTextAndNoTemporaries) {
  TempDir dir;
  const fs::path file = dir / "config.json";
  const std::vector<std::string> texts = {std::string(150000, 'a'), std::string(90000, 'b'),
                                          kExampleText};
  // A fresh seed on each run varies the kill times, and the trace prints it so a failing run can
  // be replayed.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  for (int round = 0; round < 150; ++round) {
    // Each round forks one child writer, and the parent kills it after a random delay.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never returns. It saves the three texts in turn, starting at a different one
      // each round, until SIGKILL stops it in whatever step it has reached.
      for (std::size_t i = round;; ++i) (void)pv::write_config_file(file, texts[i % texts.size()]);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The file may not exist yet if the first child died before its first rename.
    if (fs::exists(file)) {
      // Whatever exists must be exactly one of the saved texts, never a mix or a cut-off text.
      EXPECT_NE(std::find(texts.begin(), texts.end(), read_bytes(file)), texts.end());
    }
  }
  // This save, with no child running, must remove the temporaries the killed children left behind.
  ASSERT_TRUE(pv::write_config_file(file, kDefaultsText));
  EXPECT_EQ(read_bytes(file), kDefaultsText);
  EXPECT_TRUE(other_entries(dir.path(), "config.json").empty());
}

TEST(ConfigWrite, OnlyTemporariesOfEndedWritersAreRemoved) {
  TempDir dir;
  const fs::path file = dir / "config.json";
  // The child exits at once and is reaped, so its pid stands for a writer that has ended.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const std::string dead = std::to_string(ended);
  const std::string self = std::to_string(::getpid());
  // The parent of the test process is running, so a temporary named with its pid must stay.
  const std::string alive = std::to_string(::getppid());
  struct Entry {
    std::string name;
    bool removed;
  };
  // From these rows, a temporary is removed only when its name is the target name, ".tmp-", the
  // pid of an ended process, "-" and digits. A missing or empty counter, a prefix before the pid,
  // a suffix or another base name keeps the file.
  const std::vector<Entry> entries = {
      {"config.json.tmp-" + dead + "-0", true},
      {"config.json.tmp-" + dead + "-17", true},
      {"config.json.tmp-" + alive + "-3", false},  // a save running in another process
      {"config.json.tmp-" + dead, false},
      {"config.json.tmp-" + dead + "-", false},
      {"config.json.tmp-x" + dead + "-1", false},
      {"config.json.tmp-" + dead + "-1.bak", false},
      {"other.json.tmp-" + dead + "-1", false},
      {"config.jsonx.tmp-" + dead + "-1", false},
      {"config.json.bak", false},
  };
  // Every entry is given content, so a removal can't be mistaken for a file that was never
  // created.
  for (const Entry& e : entries) write_bytes(dir.path() / e.name, "left");
  // Names a process with our own id may have left: skipped, never a reason to fail.
  for (int n = 0; n < 1000; ++n) {
    // Empty files with this process's own pid and counters 0 to 999.
    write_bytes(dir.path() / ("config.json.tmp-" + self + "-" + std::to_string(n)), "");
  }

  ASSERT_TRUE(pv::write_config_file(file, kExampleText));
  EXPECT_EQ(read_bytes(file), kExampleText);
  // Each entry must exist exactly when its row says it is not removed.
  for (const Entry& e : entries) EXPECT_EQ(fs::exists(dir.path() / e.name), !e.removed) << e.name;
}
#endif

// No file at the first start gives moved true, and the first write
// contains "moved": true.
TEST(ConfigWrite, FirstStartThenFirstWrite) {
  TempDir dir;
  // Neither the folder nor the file exists yet.
  const fs::path file = dir.path() / "Pinvale" / "config.json";
  Config c = pv::load_config(file);
  EXPECT_EQ(c, defaults_moved());
  // Loading must not create the file or its folder.
  EXPECT_FALSE(fs::exists(file));
  c.bar = "left";
  ASSERT_TRUE(pv::write_config_file(file, pv::config_text(c)));
  // moved is the last key, so it is followed by the newline and the closing brace.
  EXPECT_NE(read_bytes(file).find("\"moved\": true\n}"), std::string::npos);
  // A second start reads back exactly what the first write saved.
  EXPECT_EQ(pv::load_config(file), c);
}

}  // namespace
