// A key name is whatever the caller passed: it must neither end the line
// nor reach a terminal as a control sequence, and a printable name, UTF-8
// included, must still read as itself.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/diagnostic.h"
#include "test_support.h"

namespace {

std::string repeated(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

const std::string kPrefix = "unknown key: ";
// The longest line is 512 bytes with its newline, and a shortened name ends
// in "...": 495 bytes are left for the name itself.
constexpr size_t kShortenedName = 512 - 1 - 13 - 3;

struct HostileName {
  const char* what;
  std::string name;
  std::string shown;  // the line without its prefix and newline
};

std::vector<HostileName> hostileNames() {
  return {
      {"newline", "a\nb", "a\\nb"},
      {"tab and carriage return", "\tx\r", "\\tx\\r"},
      {"escape sequences", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"other control bytes", "\x01\x1f", "\\x01\\x1f"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"backslash", "a\\b", "a\\\\b"},
      {"an escape spelled out", "\\x1b", "\\\\x1b"},
      {"lone continuation and invalid bytes", "\x80\xfe\xff", "\\x80\\xfe\\xff"},
      {"overlong slash, two bytes", "\xc0\xaf", "\\xc0\\xaf"},
      {"overlong slash, three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
      {"overlong slash, four bytes", "\xf0\x80\x80\xaf", "\\xf0\\x80\\x80\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"cut sequence, then ASCII", "\xe6\x97" "a", "\\xe6\\x97a"},
      {"cut sequence at the end", "a\xe6\x97", "a\\xe6\\x97"},
      {"C1 controls (CSI, NEL)", "\xc2\x9b" "31m\xc2\x85", "\\xc2\\x9b31m\\xc2\\x85"},
      {"valid multi-byte names", "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\xc2\xa0",
       "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\xc2\xa0"},
      {"printable ASCII", "F13 ~!@#$%^&*()_+{}|:\"<>?", "F13 ~!@#$%^&*()_+{}|:\"<>?"},
      {"longest name shown whole", repeated("a", kShortenedName + 3),
       repeated("a", kShortenedName + 3)},
      {"one byte too long", repeated("a", kShortenedName + 4),
       repeated("a", kShortenedName) + "..."},
      {"100 KiB name", repeated("a", 100 * 1024), repeated("a", kShortenedName) + "..."},
      {"100 KiB of newlines: no escape cut in two", repeated("\n", 100 * 1024),
       repeated("\\n", kShortenedName / 2) + "..."},
      {"100 KiB of emoji: no character cut in two", repeated("\xf0\x9f\x98\x80", 25 * 1024),
       repeated("\xf0\x9f\x98\x80", kShortenedName / 4) + "..."},
      {"100 KiB of invalid bytes", repeated("\xff", 100 * 1024),
       repeated("\\xff", kShortenedName / 4) + "..."},
  };
}

// "" when `line` is one line that no terminal obeys: one newline, at the
// end; no other control byte; at most 512 bytes.
std::string oneHarmlessLine(const std::string& line) {
  if (line.size() > 512) return std::to_string(line.size()) + " bytes";
  if (line.empty() || line.back() != '\n') return "no newline at the end";
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if (byte < 0x20 || byte == 0x7f) return "control byte at " + std::to_string(i);
  }
  return "";
}

TEST(DiagnosticEscaping, AHostileKeyNameIsShownOnOneHarmlessLine) {
  for (const HostileName& c : hostileNames()) {
    SCOPED_TRACE(c.what);
    const keypress_test::CapturedRun run = keypress_test::runTool({"key", c.name});
    EXPECT_TRUE(keypress_test::endedWith(run, keypress::ExitStatus::kCommandLineError,
                                         kPrefix + c.shown + "\n"));
    EXPECT_EQ(oneHarmlessLine(run.err), "");
  }
}

// The bidirectional controls, which reorder what a terminal shows of the
// line after them: each is shown as its bytes' escapes, wherever it stands
// in the name. The characters beside them stay as they are.
TEST(DiagnosticEscaping, EachBidirectionalControlIsShownEscaped) {
  struct Character {
    const char* what;
    std::string bytes;
    std::string shown;
  };
  const std::vector<Character> characters = {
      {"U+061C ARABIC LETTER MARK", "\xd8\x9c", "\\xd8\\x9c"},
      {"U+200E LEFT-TO-RIGHT MARK", "\xe2\x80\x8e", "\\xe2\\x80\\x8e"},
      {"U+200F RIGHT-TO-LEFT MARK", "\xe2\x80\x8f", "\\xe2\\x80\\x8f"},
      {"U+202A LEFT-TO-RIGHT EMBEDDING", "\xe2\x80\xaa", "\\xe2\\x80\\xaa"},
      {"U+202B RIGHT-TO-LEFT EMBEDDING", "\xe2\x80\xab", "\\xe2\\x80\\xab"},
      {"U+202C POP DIRECTIONAL FORMATTING", "\xe2\x80\xac", "\\xe2\\x80\\xac"},
      {"U+202D LEFT-TO-RIGHT OVERRIDE", "\xe2\x80\xad", "\\xe2\\x80\\xad"},
      {"U+202E RIGHT-TO-LEFT OVERRIDE", "\xe2\x80\xae", "\\xe2\\x80\\xae"},
      {"U+2066 LEFT-TO-RIGHT ISOLATE", "\xe2\x81\xa6", "\\xe2\\x81\\xa6"},
      {"U+2067 RIGHT-TO-LEFT ISOLATE", "\xe2\x81\xa7", "\\xe2\\x81\\xa7"},
      {"U+2068 FIRST STRONG ISOLATE", "\xe2\x81\xa8", "\\xe2\\x81\\xa8"},
      {"U+2069 POP DIRECTIONAL ISOLATE", "\xe2\x81\xa9", "\\xe2\\x81\\xa9"},
      // Their neighbours, printable or joining, are no controls.
      {"U+061B ARABIC SEMICOLON", "\xd8\x9b", "\xd8\x9b"},
      {"U+200D ZERO WIDTH JOINER", "\xe2\x80\x8d", "\xe2\x80\x8d"},
      {"U+2010 HYPHEN", "\xe2\x80\x90", "\xe2\x80\x90"},
      {"U+202F NARROW NO-BREAK SPACE", "\xe2\x80\xaf", "\xe2\x80\xaf"},
      {"U+2065, unassigned", "\xe2\x81\xa5", "\xe2\x81\xa5"},
      {"U+2070 SUPERSCRIPT ZERO", "\xe2\x81\xb0", "\xe2\x81\xb0"},
  };
  for (const Character& c : characters) {
    SCOPED_TRACE(c.what);
    const std::string name = c.bytes + "f1" + c.bytes + "\xd7\x90" + c.bytes;
    const std::string shown = c.shown + "f1" + c.shown + "\xd7\x90" + c.shown;
    const keypress_test::CapturedRun run = keypress_test::runTool({"key", name});
    EXPECT_TRUE(keypress_test::endedWith(run, keypress::ExitStatus::kCommandLineError,
                                         kPrefix + shown + "\n"));
  }
}

// Bytes an argument vector cannot carry, written as the writer's detail.
TEST(DiagnosticEscaping, ANulInTheDetailIsShownEscaped) {
  const keypress_test::CapturedRun run = keypress_test::runCaptured([] {
    keypress::writeDiagnosticLine("unknown key: ", std::string_view("a\0b", 3));
    return keypress::ExitStatus::kCommandLineError;
  });
  EXPECT_EQ(run.err, "unknown key: a\\x00b\n");
}

}  // namespace
