/*
 * Pins how UTF-8 text is case-mapped, counted, made visible and cut, and how it passes to and from
 * filesystem paths and UTF-16. Most tests walk a table of named inputs, with the name or input
 * traced so that a failure tells its row. One rule links them: ill-formed input gives U+FFFD where
 * text is shown or case-mapped, while cut_fragment and, outside Windows, path_to_utf8 keep the raw
 * bytes. visible_fragment joins the two steps, cutting first and escaping after, and
 * path_for_report gives a path the same visible form.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/support.h"

namespace calidad {
namespace {

// Upper-casing may change the number of characters: the six of "straße" become the seven of
// "STRASSE", so a width must be counted on the text that is finally shown.
TEST(UnicodeText, FullCaseMappingAndWidthInCodePoints) {
  EXPECT_EQ(to_upper_unicode("straße"), "STRASSE");
  EXPECT_EQ(to_upper_unicode("pólizas de año ñandú"), "PÓLIZAS DE AÑO ÑANDÚ");
  EXPECT_EQ(to_upper_unicode(""), "");
  EXPECT_EQ(to_lower_unicode("PÓLIZAS Ñ ÀÉÎ"), "pólizas ñ àéî");
  EXPECT_EQ(count_code_points(""), 0u);
  EXPECT_EQ(count_code_points("año"), 3u);
  EXPECT_EQ(count_code_points("ß€\xf0\x9f\x93\x84"), 3u);  // 2-, 3- and 4-byte characters
}

// The two functions treat bad bytes differently: lower-casing puts U+FFFD in their place, while
// counting looks at the input itself. "A\x80B" counts 2 although its lower-cased text has 3
// characters. The widths fit a count of the bytes outside 0x80 to 0xBF, which gives 1 for
// "\xc0\xaf".
TEST(UnicodeText, IllFormedInputIsReplacedOrSkippedNeverFatal) {
  struct Case {
    const char* name;
    std::string input;
    std::string lower;  // to_lower_unicode
    size_t width;       // count_code_points
  };
  // A literal is split after a hex escape when the next letter is a hex digit: "\x80B" would be
  // read as one escape. Text with a NUL needs an explicit length, since construction from a plain
  // literal stops at the NUL.
  const Case cases[] = {
      {"stray continuation byte", "A\x80" "B", "a\xef\xbf\xbd" "b", 2},
      {"truncated two-byte sequence", "\xc3", "\xef\xbf\xbd", 1},
      {"overlong slash", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd", 1},
      {"embedded NUL kept", std::string("A\0B", 3), std::string("a\0b", 3), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_lower_unicode(c.input), c.lower);
    EXPECT_EQ(count_code_points(c.input), c.width);
  }
}

TEST(PathToUtf8, GivesThePathsTextAsItIsStored) {
  namespace fs = std::filesystem;
  // operator/ joins with the system's preferred separator, so the expected text has to take it
  // from the test support.
  const std::string sep(test::SEPARATOR);
  EXPECT_EQ(path_to_utf8(fs::path("datos") / path_from_utf8("pólizas_2024.csv")), "datos" + sep + "pólizas_2024.csv");
  // A path that ends in a slash has an empty filename, and that must come out as empty text.
  EXPECT_EQ(path_to_utf8(path_from_utf8("/tmp/año/").filename()), "");
  EXPECT_EQ(path_to_utf8(fs::path()), "");
}

// Text to path and back keeps every character, a non-BMP one (a surrogate
// pair in a Windows path) among them, and the path names the characters
// themselves: one element per character of the name on Windows, the UTF-8
// bytes elsewhere.
TEST(PathFromUtf8, RoundTripsEveryCharacter) {
  namespace fs = std::filesystem;
  struct Case {
    std::string text;
    // For "análisis_2025-03-01.txt" this is 23 UTF-16 units but 24 bytes, as "á" takes two.
    // U+1F4C4 takes two units (a surrogate pair) or four bytes.
    size_t native_units;  // of the native (UTF-16 or byte) string
  };
  const std::vector<Case> cases = {
      {"polizas_2024.csv", 16},
      {"análisis_2025-03-01.txt", test::ON_WINDOWS ? 23u : 24u},
      {"conceptos_2025_\xf0\x9f\x93\x84.csv", test::ON_WINDOWS ? 21u : 23u},  // U+1F4C4
      {"Envío maestro/Pólizas ñ.xlsx", test::ON_WINDOWS ? 28u : 31u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const fs::path path = path_from_utf8(c.text);
    // The round trip alone would pass if both directions misread the text in the same way, such as
    // one wide character per byte. The native length exposes that.
    EXPECT_EQ(path.native().size(), c.native_units);
    EXPECT_EQ(path_to_utf8(path), c.text);
  }
  // The "/" in the text must act as a separator on Windows too, or filename() would give back the
  // whole text.
  EXPECT_EQ(path_to_utf8(path_from_utf8("Envío maestro/Pólizas ñ.xlsx").filename()), "Pólizas ñ.xlsx");
}

// A name that is not UTF-8 keeps its bytes (the file is still found by
// them): nothing is dropped or replaced.
TEST(PathToUtf8, KeepsTheBytesOfANameThatIsNotUtf8) {
  SKIP_ON_WINDOWS("a Windows name is UTF-16, never a sequence of bytes");
  // 0xF3 opens a four-byte sequence and "l" cannot continue it, so the name is ill-formed UTF-8.
  // The result is then not valid UTF-8 either; text meant for display goes through
  // path_for_report.
  EXPECT_EQ(path_to_utf8(std::filesystem::path("p\xf3liza.csv")), "p\xf3liza.csv");
}


// U+FFFD and U+2026 as UTF-8.
const std::string FFFD = "\xef\xbf\xbd";
// One code point in three bytes. cut_fragment adds it after the characters it keeps, so cut text
// is one code point longer than the limit.
const std::string ELLIPSIS = "\xe2\x80\xa6";

// A Windows name is UTF-16 and may hold a surrogate without its pair; its
// text has U+FFFD there instead of failing, and every pair becomes its one
// character.
TEST(Utf16ToUtf8, PairsJoinAndLoneSurrogatesAreReplaced) {
  struct Case {
    const char* name;
    std::u16string input;
    std::string utf8;
  };
  const Case cases[] = {
      {"ASCII, two- and three-byte characters", u"año_€.csv", "año_€.csv"},
      {"a pair is one four-byte character", u"\xD83D\xDCC4", "\xf0\x9f\x93\x84"},  // U+1F4C4
      {"a high surrogate alone", std::u16string(u"a") + char16_t(0xD800) + u"b", "a" + FFFD + "b"},
      {"a low surrogate alone", std::u16string(1, char16_t(0xDC00)) + u"b", FFFD + "b"},
      {"a high surrogate at the end", std::u16string(u"a") + char16_t(0xDBFF), "a" + FFFD},
      {"two high surrogates, then a low one", std::u16string{0xD800, 0xD83D, 0xDCC4}, FFFD + "\xf0\x9f\x93\x84"},
      {"the last code points of each length", std::u16string{0x7F, 0x7FF, 0xFFFF}, "\x7f\xdf\xbf\xef\xbf\xbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16_to_utf8(c.input), c.utf8);
  }
}

TEST(PathToUtf8, ALoneSurrogateInAWindowsNameBecomesAReplacement) {
  // Outside a template, if constexpr still has both branches checked by the compiler, so the
  // wide-string code below must build on other systems as well.
  if constexpr (!test::ON_WINDOWS) {
    GTEST_SKIP() << "only a Windows name is UTF-16";
  } else {
    std::wstring name = L"p";
    // The next unit is "l", not a low surrogate, so this one stays without its pair.
    name += static_cast<wchar_t>(0xD800);
    name += L"liza.csv";
    EXPECT_EQ(path_to_utf8(std::filesystem::path(name)), "p" + FFFD + "liza.csv");
    // The name has no control characters, so the report text equals the plain conversion.
    EXPECT_EQ(path_for_report(std::filesystem::path(name)), "p" + FFFD + "liza.csv");
  }
}

TEST(VisibleText, ShowsControlCharactersAsHexAndIllFormedBytesAsReplacement) {
  struct Case {
    const char* name;
    std::string input;
    std::string shown;
  };
  // Bytes are decoded before controls are looked for: "\xc2\x9b" is U+009B and shows as \x9b,
  // while a bare 0x9B is ill-formed and becomes U+FFFD. A sequence that starts well and breaks off
  // is one replacement, as with E2 82 before "A". Where the second byte is already impossible,
  // each byte counts alone: ED A0 80 gives three and F4 90 80 80 gives four.
  const Case cases[] = {
      {"plain text kept", "polizas_2024 \"final\" (copia).csv", "polizas_2024 \"final\" (copia).csv"},
      {"letters, symbols and a 4-byte character kept", "año ß € \xf0\x9f\x93\x84 \xc2\xa0",
       "año ß € \xf0\x9f\x93\x84 \xc2\xa0"},
      {"a backslash is no escape", "a\\x1b", "a\\x1b"},
      {"terminal reset", "\x1b" "c", "\\x1b" "c"},
      {"title change", "a\x1b]0;pwned\x07z", "a\\x1b]0;pwned\\x07z"},
      {"clipboard write", "\x1b]52;c;cHduZWQ=\x1b\\", "\\x1b]52;c;cHduZWQ=\\x1b\\"},
      {"line breaks and tab", "a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"C1 controls (NEL, CSI) as code points", "\xc2\x85\xc2\x9b" "1m", "\\x85\\x9b" "1m"},
      {"first code point past C1 kept", "\xc2\xa0", "\xc2\xa0"},
      {"Latin-1 bytes", "polizas_\xff\xfe.csv", "polizas_" + FFFD + FFFD + ".csv"},
      {"a lone C1 byte is ill-formed, not a control", "\x9b", FFFD},
      {"stray continuation byte", "A\x80" "B", "A" + FFFD + "B"},
      {"truncated three-byte sequence is one replacement", "\xe2\x82" "A", FFFD + "A"},
      {"truncated at the end", "A\xf0\x9f\x93", "A" + FFFD},
      {"overlong slash", "\xc0\xaf", FFFD + FFFD},
      {"encoded surrogate", "\xed\xa0\x80", FFFD + FFFD + FFFD},
      {"past U+10FFFF", "\xf4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shown = visible_text(c.input);
    EXPECT_EQ(shown, c.shown);
    // This holds because the output has neither controls nor ill-formed bytes and a backslash is
    // left as it is. Escaping backslashes would make a second pass change the text. The price is
    // that a typed \x1b and a real escape character look the same.
    EXPECT_EQ(visible_text(shown), shown) << "showing twice changes nothing";
  }
}

// A file's heading is its upper-cased name while the summary shows the name
// itself: both must show the same replacement for the same bytes.
TEST(VisibleText, ReplacesIllFormedInputExactlyAsTheCaseMappingsDo) {
  // The valid characters here are digits, which have no case. With letters the case mappings would
  // change more than the bad bytes and the comparison would fail.
  const std::string inputs[] = {"\xff\xfe", "1\x80" "2", "\xe2\x82" "3", "\xc0\xaf", "\xed\xa0\x80",
                                "\xf4\x90\x80\x80", "\xf0\x9f\x93", "\xe0\x80\xaf", "\xf0\x80\x80\x80", "\xc3"};
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    EXPECT_EQ(visible_text(input), to_lower_unicode(input));
    EXPECT_EQ(visible_text(input), to_upper_unicode(input));
  }
}

TEST(CutFragment, KeepsAtMostTheLimitInCodePointsThenAnEllipsis) {
  struct Case {
    const char* name;
    std::string input;
    // The limit counts pieces: a well-formed character or one ill-formed run. In "\xe2\x82\xff"
    // followed by "abc", E2 82 is one piece and FF the second, so a limit of 2 keeps three bytes.
    size_t max;
    std::string cut;
  };
  // Kept bytes come out raw, even bad ones and controls, because making them visible is a separate
  // step. The ellipsis appears when something was dropped: a limit of 0 turns "abc" into the
  // ellipsis alone, while empty text stays empty.
  const Case cases[] = {
      {"short text kept", "la hoja", 200, "la hoja"},
      {"exactly the limit kept", std::string(200, 'r'), 200, std::string(200, 'r')},
      {"one past the limit cut", std::string(201, 'r'), 200, std::string(200, 'r') + ELLIPSIS},
      {"counted in code points, never split", "ñññññ", 3, "ñññ" + ELLIPSIS},
      {"a 4-byte character is one", "\xf0\x9f\x93\x84\xf0\x9f\x93\x84", 1, "\xf0\x9f\x93\x84" + ELLIPSIS},
      {"an ill-formed piece is one", "\xe2\x82\xff" "abc", 2, "\xe2\x82\xff" + ELLIPSIS},
      {"a control character is one", "\x1b\x1b\x1b", 2, "\x1b\x1b" + ELLIPSIS},
      {"empty", "", 200, ""},
      {"nothing kept", "abc", 0, ELLIPSIS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cut_fragment(c.input, c.max), c.cut);
  }
}

TEST(VisibleFragment, CutsBeforeShowingSoAnEscapeIsNeverSplit) {
  std::string expected;
  // The 200 counts source characters, so the result has 200 whole escapes, 800 characters in all.
  // Escaping first and cutting at 200 would keep 50 escapes, and with other text before them could
  // end in the middle of one.
  for (int i = 0; i < 200; ++i) expected += "\\x1b";
  EXPECT_EQ(visible_fragment(std::string(300, '\x1b')), expected + ELLIPSIS);
  EXPECT_EQ(visible_fragment("A1\xff"), "A1" + FFFD);
  // An 8 MB reference comes out as 200 characters and the ellipsis.
  const std::string huge(8 << 20, 'A');
  EXPECT_EQ(visible_fragment(huge), std::string(200, 'A') + ELLIPSIS);
}

TEST(PathForReport, ShowsTheNameNeverTheBytes) {
  namespace fs = std::filesystem;
  const std::string sep(test::SEPARATOR);
  EXPECT_EQ(path_for_report(fs::path("datos") / path_from_utf8("pólizas_2024.csv")), "datos" + sep + "pólizas_2024.csv");
  // A line break in a file name is escaped, so the name stays on one line of a report.
  EXPECT_EQ(path_for_report(path_from_utf8("conceptos_2025\nnuevo.csv")), "conceptos_2025\\x0anuevo.csv");
  EXPECT_EQ(path_for_report(fs::path()), "");
}

TEST(PathForReport, ShowsEachByteThatIsNotUtf8AsReplacement) {
  SKIP_ON_WINDOWS("a Windows name is UTF-16, never a sequence of bytes");
  // The same byte that path_to_utf8 keeps is replaced here, since this text is for display. The
  // plain "/" in the expected text is enough because the test is skipped on Windows.
  EXPECT_EQ(path_for_report(std::filesystem::path("datos") / "p\xf3liza.csv"), "datos/p" + FFFD + "liza.csv");
}

}  // namespace
}  // namespace calidad
