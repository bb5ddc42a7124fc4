// Languages of the tray texts: tag reading, the text table and the Windows UI language.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host.hpp"

namespace pv {
namespace {

using namespace std::string_view_literals;

struct TagCase {
  std::string_view tag;
  std::optional<Lang> want;
};

class ParseLang : public testing::TestWithParam<TagCase> {};

TEST_P(ParseLang, ReadsTheFirstTwoCharactersAfterTrimming) {
  const auto& c = GetParam();
  EXPECT_EQ(parse_lang(c.tag), c.want) << testing::PrintToString(std::string(c.tag));
}

INSTANTIATE_TEST_SUITE_P(
    Tags, ParseLang,
    testing::Values(
        TagCase{"ko", Lang::Ko}, TagCase{"KO", Lang::Ko}, TagCase{" ko-KR\n", Lang::Ko},
        TagCase{"\u3000ko", Lang::Ko}, TagCase{"en-US", Lang::En}, TagCase{"english", Lang::En},
        TagCase{"eN-gb", Lang::En}, TagCase{"vi_VN", Lang::Vi}, TagCase{"VI", Lang::Vi},
        // Every white space character, at either end, in 1-, 2- and 3-byte forms.
        TagCase{"\t\n\v\f\r vi", Lang::Vi}, TagCase{"\u0085\u00A0en\u1680", Lang::En},
        TagCase{"\u2000\u2005\u200Ako\u2028\u2029", Lang::Ko},
        TagCase{"\u202F\u205Fen\u3000", Lang::En},
        // Exactly two bytes left after trimming.
        TagCase{"\u3000\u3000ko\u3000\u3000", Lang::Ko},
        // Not white space: zero-width space, BOM, NUL.
        TagCase{"\u200Bko", std::nullopt}, TagCase{"\uFEFFen", std::nullopt},
        TagCase{"\0ko"sv, std::nullopt},
        // No language.
        TagCase{"", std::nullopt}, TagCase{"k", std::nullopt}, TagCase{" k \n", std::nullopt},
        TagCase{"\u3000\u2029", std::nullopt}, TagCase{"fr", std::nullopt},
        TagCase{"fr-FR", std::nullopt}, TagCase{"e n", std::nullopt}, TagCase{"kö", std::nullopt},
        TagCase{"k\u3000", std::nullopt}, TagCase{"k\U0001F600", std::nullopt},
        // Only ASCII letters are folded: Kelvin sign and fullwidth letters are not "k".
        TagCase{"\u212Ao", std::nullopt}, TagCase{"\uFF4B\uFF4F", std::nullopt},
        // Not UTF-8: a stray continuation byte, a truncated sequence, an overlong space, an
        // encoded surrogate, beyond U+10FFFF, a lone 0xFF.
        TagCase{"ko\x80"sv, std::nullopt}, TagCase{"\xE3\x80ko"sv, std::nullopt},
        TagCase{"\xC0\xA0ko"sv, std::nullopt}, TagCase{"en\xED\xA0\x80"sv, std::nullopt},
        TagCase{"\xF4\x90\x80\x80vi"sv, std::nullopt}, TagCase{"\xFF"sv, std::nullopt},
        TagCase{"k\xE3"sv, std::nullopt}));

TEST(ParseLangInput, LongTagsAreReadByTheirStart) {
  std::string tag(1 << 20, ' ');
  tag += "Vietnamese";
  tag.append(1 << 20, '\t');
  EXPECT_EQ(parse_lang(tag), Lang::Vi);
  tag.back() = '\xC3';  // a truncated sequence at the very end
  EXPECT_EQ(parse_lang(tag), std::nullopt);
}

constexpr std::array<std::string_view, 11> kTextIds = {
    "peek",    "edit", "bar",      "bar:auto", "bar:left", "bar:right",
    "bar:top", "reload", "autostart", "quit",  "tooltip"};
constexpr std::array<Lang, 3> kLangs = {Lang::Ko, Lang::En, Lang::Vi};

TEST(Texts, EveryIdHasItsOwnTextInEveryLanguage) {
  for (const Lang lang : kLangs) {
    for (std::size_t i = 0; i < kTextIds.size(); ++i) {
      EXPECT_FALSE(tr(kTextIds[i], lang).empty()) << kTextIds[i];
      for (std::size_t j = 0; j < i; ++j) {
        EXPECT_NE(tr(kTextIds[i], lang), tr(kTextIds[j], lang)) << kTextIds[i] << kTextIds[j];
      }
    }
  }
}

TEST(Texts, IdsOutsideTheTableGiveNothing) {
  for (const std::string_view id :
       {"help"sv, ""sv, "Peek"sv, "bar:"sv, "bar:Left"sv, "bar:middle"sv, " quit"sv, "tooltip\0"sv}) {
    for (const Lang lang : kLangs) EXPECT_EQ(tr(id, lang), "") << id;
  }
}

struct TextCase {
  std::string_view id;
  Lang lang;
  std::string_view want;
};

TEST(Texts, ExactTexts) {
  const TextCase cases[] = {
      {"bar:top", Lang::Vi, "Tr\u00EAn"},
      {"edit", Lang::Ko, "\uC704\uCE58 \u00B7 \uD06C\uAE30 \uC870\uC808"},
      {"edit", Lang::Vi, "D\u1EDDi v\u00E0 \u0111\u1ED5i k\u00EDch th\u01B0\u1EDBc"},
      {"peek", Lang::Vi, "\u0110\u01B0a l\u00EAn tr\u01B0\u1EDBc"},
      {"autostart", Lang::En, "Start with Windows"},
      {"tooltip", Lang::Ko, "Pinvale \uC704\uC82F"},
  };
  for (const auto& c : cases) EXPECT_EQ(tr(c.id, c.lang), c.want) << c.id;
}

// Decomposed letters (a base letter plus U+0300..U+036F, or Hangul jamo) would render the
// same but compare unequal, and some tray renderers draw them apart.
TEST(Texts, LettersArePrecomposed) {
  for (const Lang lang : kLangs) {
    for (const std::string_view id : kTextIds) {
      const std::string_view text = tr(id, lang);
      for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const auto next = static_cast<unsigned char>(text[i + 1]);
        EXPECT_FALSE(lead == 0xCC || (lead == 0xCD && next < 0xB0)) << id;  // U+0300..U+036F
        EXPECT_FALSE(lead == 0xE1 && next >= 0x84 && next <= 0x87) << id;  // U+1100..U+11FF
      }
    }
  }
}

// The result must stay valid after the call: the menu code keeps no copy of its own.
TEST(Texts, AreConstantsOfTheProgram) {
  const std::string id = "reload";
  const std::string_view first = tr(id, Lang::Vi);
  const std::string_view second = tr(std::string("reload"), Lang::Vi);
  EXPECT_EQ(first.data(), second.data());
}

TEST(LangCodes, RoundTripThroughParseLang) {
  for (const Lang lang : kLangs) EXPECT_EQ(parse_lang(lang_code(lang)), lang);
  EXPECT_EQ(lang_code(Lang::Ko), "ko");
  EXPECT_EQ(lang_code(Lang::En), "en");
  EXPECT_EQ(lang_code(Lang::Vi), "vi");
}

TEST(UiLanguage, PrimaryLanguageDecides) {
  const struct {
    std::uint16_t langid;
    Lang want;
  } cases[] = {
      {0x0412, Lang::Ko}, {0x0812, Lang::Ko}, {0xFC12, Lang::Ko}, {0x042A, Lang::Vi},
      {0x002A, Lang::Vi}, {0x0411, Lang::En}, {0x0409, Lang::En}, {0x040C, Lang::En},
      {0x0000, Lang::En}, {0x0112, Lang::En}, {0x022A, Lang::En},
  };
  for (const auto& c : cases) EXPECT_EQ(lang_from_ui_language(c.langid), c.want) << c.langid;
}

}  // namespace
}  // namespace pv
