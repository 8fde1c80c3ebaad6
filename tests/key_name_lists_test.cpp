// The key names are written out in five places besides the key table: the
// README, the manual page and the completions for bash, zsh and fish. Each
// must hold exactly the table's names, so that a key added to the table (or
// taken out) and forgotten in any of them fails here.
//
// Each list is read the way its reader reads it: the README's code spans as
// Markdown sets them, the page's roff escapes decoded, the completions' shell
// words unquoted by the rules of their shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "synth/key_map.h"

namespace {

using Names = std::vector<std::string>;

const std::string kSourceDir = KEYPRESS_SOURCE_DIR;

std::string readSourceFile(const std::string& relativePath) {
  std::ifstream in(kSourceDir + "/" + relativePath, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << relativePath;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A roff word of the page as it reads: the escapes the page uses for
// characters that roff would otherwise take for its own. A bare mdoc
// delimiter would be set as punctuation, not as a name.
std::string decodeRoffWord(const std::string& word) {
  static const std::vector<std::pair<std::string, std::string>> kEscapes = {
      {"\\&", ""}, {"\\e", "\\"}, {"\\-", "-"}, {"\\(aq", "'"}, {"\\(ga", "`"},
  };
  if (word.size() == 1 && std::string_view(".,;:?!()[]|").find(word[0]) != std::string_view::npos) {
    ADD_FAILURE() << "key name " << word << " stands bare, as a delimiter: write \\&" << word;
  }
  std::string decoded;
  for (size_t i = 0; i < word.size();) {
    if (word[i] != '\\') {
      decoded += word[i++];
      continue;
    }
    const auto escape = std::find_if(
        kEscapes.begin(), kEscapes.end(),
        [&](const auto& entry) { return word.compare(i, entry.first.size(), entry.first) == 0; });
    if (escape == kEscapes.end()) {
      ADD_FAILURE() << "unexpected roff escape in key name " << word;
      return word;
    }
    decoded += escape->second;
    i += escape->first.size();
  }
  return decoded;
}

// The page's "Key names" subsection names keys, and only keys, in the
// arguments of its .Cm macros: those that open a line and those of .It.
Names manualPageKeyNames(const std::string& page) {
  Names names;
  std::istringstream lines(page);
  std::string line;
  bool inSection = false;
  while (std::getline(lines, line)) {
    if (line == ".Ss Key names") {
      inSection = true;
      continue;
    }
    if (!inSection) continue;
    if (line.rfind(".Ss ", 0) == 0 || line.rfind(".Sh ", 0) == 0) break;
    std::string arguments;
    if (line.rfind(".Cm ", 0) == 0) {
      arguments = line.substr(4);
    } else if (line.rfind(".It Cm ", 0) == 0) {
      arguments = line.substr(7);
    } else {
      continue;
    }
    std::istringstream words(arguments);
    std::string word;
    while (words >> word) names.push_back(decodeRoffWord(word));
  }
  EXPECT_TRUE(inSection) << "the page has no \"Key names\" subsection";
  return names;
}

// The code spans of one line of Markdown, as CommonMark sets them: a span
// opened by a run of n backticks ends at the next run of exactly n, and one
// space is dropped from each end when both ends have one (how a backtick is
// written: `` ` ``). Backslashes are literal inside a span.
Names markdownCodeSpans(const std::string& line) {
  Names spans;
  auto runAt = [&](size_t at) {
    size_t end = at;
    while (end < line.size() && line[end] == '`') ++end;
    return end - at;
  };
  for (size_t i = 0; i < line.size();) {
    if (line[i] != '`') {
      i += line[i] == '\\' ? size_t{2} : size_t{1};
      continue;
    }
    const size_t opening = runAt(i);
    size_t close = i + opening;
    while (close < line.size() && !(line[close] == '`' && runAt(close) == opening)) {
      close += line[close] == '`' ? runAt(close) : 1;
    }
    if (close >= line.size()) {
      ADD_FAILURE() << "unclosed code span in: " << line;
      break;
    }
    std::string span = line.substr(i + opening, close - i - opening);
    if (span.size() >= 2 && span.front() == ' ' && span.back() == ' ' &&
        span.find_first_not_of(' ') != std::string::npos) {
      span = span.substr(1, span.size() - 2);
    }
    spans.push_back(span);
    i = close + opening;
  }
  return spans;
}

// The README's "Key names" section names keys, and only keys, in the code
// spans of its table's rows.
Names readmeKeyNames(const std::string& readme) {
  Names names;
  std::istringstream lines(readme);
  std::string line;
  bool inSection = false;
  while (std::getline(lines, line)) {
    if (line.rfind('#', 0) == 0) {
      if (inSection) break;
      inSection = line.find(" Key names") != std::string::npos;
      continue;
    }
    if (!inSection || line.rfind('|', 0) != 0) continue;
    for (const std::string& span : markdownCodeSpans(line)) names.push_back(span);
  }
  EXPECT_TRUE(inSection) << "the README has no \"Key names\" section";
  return names;
}

enum class Shell { kPosix, kFish };

// The words of a shell command, read from `text` at `start` up to its end:
// an unquoted ")" (the end of an array, for bash and zsh) or an unquoted
// newline. Blanks separate words; a backslash-newline is a blank; quotes and
// backslashes are resolved as `shell` resolves them. Nothing else (no
// expansions) is expected in a list of names.
Names shellWords(const std::string& text, size_t start, Shell shell) {
  Names words;
  std::string word;
  bool inWord = false;
  auto endWord = [&] {
    if (inWord) words.push_back(word);
    word.clear();
    inWord = false;
  };
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      if (text[i + 1] == '\n') {
        endWord();
      } else {
        word += text[i + 1];
        inWord = true;
      }
      ++i;
    } else if (c == '\'') {
      inWord = true;
      for (++i; i < text.size() && text[i] != '\''; ++i) {
        // fish alone escapes a backslash or a quote inside single quotes.
        if (shell == Shell::kFish && text[i] == '\\' && i + 1 < text.size() &&
            (text[i + 1] == '\\' || text[i + 1] == '\'')) {
          ++i;
        }
        word += text[i];
      }
    } else if (c == '"') {
      inWord = true;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size() &&
            std::string_view("\\\"$`").find(text[i + 1]) != std::string_view::npos) {
          ++i;
        }
        word += text[i];
      }
    } else if (c == ' ' || c == '\t') {
      endWord();
    } else if (c == '\n') {
      endWord();
      if (shell == Shell::kFish) break;
    } else if (c == ')' && shell == Shell::kPosix) {
      endWord();
      break;
    } else if (c == '#' && !inWord) {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
    } else {
      word += c;
      inWord = true;
    }
  }
  return words;
}

// The words that follow the anchors, found one after the other, in a
// completion file.
Names completionKeyNames(const std::string& file,
                         std::initializer_list<const char*> anchors,
                         Shell shell) {
  size_t at = 0;
  for (const std::string anchor : anchors) {
    at = file.find(anchor, at);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no key-name list (" << anchor << ") in the file";
      return {};
    }
    at += anchor.size();
  }
  return shellWords(file, at, shell);
}

Names tableNames() {
  Names names;
  for (const keypress::KeyMapEntry& entry : keypress::kKeyMap) {
    names.emplace_back(entry.keyName);
  }
  return names;
}

// Names of `from` that `minus` lacks, counting repeats.
Names difference(Names from, Names minus) {
  std::sort(from.begin(), from.end());
  std::sort(minus.begin(), minus.end());
  Names result;
  std::set_difference(from.begin(), from.end(), minus.begin(), minus.end(),
                      std::back_inserter(result));
  return result;
}

std::string joined(const Names& names) {
  std::string text;
  for (const std::string& name : names) text += " [" + name + "]";
  return text;
}

struct KeyNameList {
  const char* file;
  Names (*read)(const std::string& text);
};

const KeyNameList kLists[] = {
    {"README.md", readmeKeyNames},
    {"man/dulvix-keypress.1", manualPageKeyNames},
    {"completions/dulvix-keypress.bash",
     [](const std::string& text) {
       return completionKeyNames(text, {"local -a names=("}, Shell::kPosix);
     }},
    {"completions/_dulvix-keypress",
     [](const std::string& text) {
       return completionKeyNames(text, {"local -a key_names=("}, Shell::kPosix);
     }},
    {"completions/dulvix-keypress.fish",
     [](const std::string& text) {
       return completionKeyNames(
           text, {"function __dulvix_keypress_key_names", "printf '%s\\n'"},
           Shell::kFish);
     }},
};

TEST(KeyNameLists, EachListHoldsExactlyTheNamesOfTheKeyTable) {
  const Names table = tableNames();
  for (const KeyNameList& list : kLists) {
    SCOPED_TRACE(list.file);
    const Names listed = list.read(readSourceFile(list.file));
    EXPECT_EQ(difference(table, listed), Names{})
        << "missing from " << list.file << ":" << joined(difference(table, listed));
    EXPECT_EQ(difference(listed, table), Names{})
        << "in " << list.file << " but not in the key table (or listed twice):"
        << joined(difference(listed, table));
  }
}

}  // namespace
