// What Wayland key runs keep of the user's keymap for the next runs: the
// file, which a run must trust only when it is the user's own, whole, of
// this format and key table, and of this very keymap, to the byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/wayland_client/key_code_cache.h"

namespace {

namespace fs = std::filesystem;
using keypress::UserKeyCodes;

class KeyCodeCache : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/keypress-key-codes.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    file_ = directory_ + "/" + keypress::kKeyCodeCacheName;
    codes_.layouts = 2;
    for (size_t layout = 0; layout < std::size(codes_.typing); ++layout) {
      for (size_t i = 0; i < std::size(codes_.typing[layout]); ++i) {
        codes_.typing[layout][i] =
            layout < codes_.layouts ? static_cast<uint16_t>(1 + (i * 3 + layout * 7) % 250) : 0;
      }
    }
    // A keymap's text as a compositor hands it, its closing NUL counted.
    for (int line = 0; line < 2000; ++line) keymap_ += "key <K" + std::to_string(line) + "> { };\n";
    keymap_ += '\0';
  }
  void TearDown() override { fs::remove_all(directory_); }

  void keep() {
    keypress::keepKeyCodes(directory_.c_str(), keymap_.data(),
                           static_cast<uint32_t>(keymap_.size()), codes_);
  }
  // Reads with the keymap `text`; whether the codes came back, every one
  // of them.
  bool readsBack(const std::string& text) {
    UserKeyCodes read = {};
    if (!keypress::readKeptKeyCodes(directory_.c_str(), text.data(),
                                    static_cast<uint32_t>(text.size()), &read)) {
      return false;
    }
    EXPECT_EQ(read.layouts, codes_.layouts);
    EXPECT_EQ(memcmp(read.typing, codes_.typing, sizeof read.typing), 0);
    return true;
  }
  bool readsBack() { return readsBack(keymap_); }

  std::string bytes() {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void rewrite(const std::string& content) {
    // Removing first lets O_EXCL create a new file with mode 0600, so no mode or link that stood
    // at this path carries over.
    fs::remove(file_);
    const int file = open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, content.data(), content.size()),
              static_cast<ssize_t>(content.size()));
    close(file);
  }

  std::string directory_;
  std::string file_;
  UserKeyCodes codes_;
  std::string keymap_;
};

TEST_F(KeyCodeCache, KeptCodesComeBackForTheirKeymapOnlyFromAFileOfTheUsersAlone) {
  EXPECT_FALSE(readsBack()) << "nothing kept yet";
  keep();
  EXPECT_TRUE(readsBack());
  struct stat about;
  ASSERT_EQ(stat(file_.c_str(), &about), 0);
  EXPECT_EQ(about.st_mode & 0777, 0600u);
  // Replaced whole, through a file beside it that does not stay.
  keep();
  EXPECT_EQ(std::distance(fs::directory_iterator(directory_), fs::directory_iterator()), 1);
  EXPECT_TRUE(readsBack());
  // Another keymap, by one byte or by its length, finds nothing.
  std::string other = keymap_;
  other[other.size() / 2] ^= 1;
  EXPECT_FALSE(readsBack(other)) << "a keymap one byte apart";
  EXPECT_FALSE(readsBack(keymap_.substr(0, keymap_.size() - 2) + '\0')) << "a shorter keymap";
  EXPECT_FALSE(readsBack(keymap_ + keymap_)) << "a longer keymap";
  // The kept keymap comes back whole with its codes, for a run the seat
  // hands none.
  UserKeyCodes read = {};
  uint32_t size = 0;
  char* text = keypress::readKeptKeymap(directory_.c_str(), &size, &read);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, size), keymap_);
  EXPECT_EQ(read.layouts, codes_.layouts);
  EXPECT_EQ(memcmp(read.typing, codes_.typing, sizeof read.typing), 0);
  free(text);
  // No directory, or one that is not absolute, keeps nothing.
  EXPECT_FALSE(keypress::readKeptKeyCodes(nullptr, keymap_.data(),
                                          static_cast<uint32_t>(keymap_.size()), &read));
  EXPECT_EQ(keypress::readKeptKeymap(nullptr, &size, &read), nullptr);
  keypress::keepKeyCodes("relative", keymap_.data(), static_cast<uint32_t>(keymap_.size()),
                         codes_);
  EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(KeyCodeCache, AFileThatIsNotExactlyWhatThisKeymapKeptIsIgnored) {
  keep();
  const std::string good = bytes();
  ASSERT_FALSE(good.empty());
  const auto changed = [&good](size_t at, char byte) {
    std::string bad = good;
    bad[at] = byte;
    return bad;
  };
  constexpr size_t kKeys = keypress::kLinuxKeys.size();
  constexpr size_t kVersionAt = 16, kKeysAt = 20, kKeysymsAt = 24, kLayoutsAt = 24 + 4 * kKeys,
                   kTextSizeAt = 28 + 4 * kKeys, kCodesAt = 32 + 4 * kKeys,
                   kTextAt = 32 + 12 * kKeys;
  ASSERT_EQ(good.size(), kTextAt + keymap_.size());
  const struct {
    const char* what;
    std::function<void()> spoil;
  } cases[] = {
      {"truncated", [&] { rewrite(good.substr(0, good.size() - 1)); }},
      {"empty", [&] { rewrite(""); }},
      {"longer", [&] { rewrite(good + '\0'); }},
      {"only the head", [&] { rewrite(good.substr(0, kTextAt)); }},
      {"other magic", [&] { rewrite(changed(0, 'D')); }},
      {"other version", [&] { rewrite(changed(kVersionAt, static_cast<char>(good[kVersionAt] + 1))); }},
      {"other key count", [&] { rewrite(changed(kKeysAt, static_cast<char>(good[kKeysAt] + 1))); }},
      {"another key table's keysym",
       [&] { rewrite(changed(kKeysymsAt + 4 * 5, static_cast<char>(good[kKeysymsAt + 4 * 5] ^ 1))); }},
      {"other keymap", [&] { rewrite(changed(kTextAt + 5, static_cast<char>(good[kTextAt + 5] ^ 1))); }},
      {"a text size past the file", [&] { rewrite(changed(kTextSizeAt + 1, static_cast<char>(good[kTextSizeAt + 1] + 1))); }},
      {"a code no key has", [&] { rewrite(changed(kCodesAt + 1, 1)); }},
      {"a code no key has, in the second layout",
       [&] { rewrite(changed(kCodesAt + 2 * kKeys + 1, 1)); }},
      {"no layout", [&] { rewrite(changed(kLayoutsAt, 0)); }},
      {"more layouts than a keymap holds", [&] { rewrite(changed(kLayoutsAt, 5)); }},
      {"readable by the group", [&] { chmod(file_.c_str(), 0640); }},
      {"writable by others", [&] { chmod(file_.c_str(), 0602); }},
      {"a link to a good file",
       [&] {
         const std::string target = directory_ + "/elsewhere";
         fs::rename(file_, target);
         fs::create_symlink(target, file_);
       }},
      {"a FIFO", [&] { fs::remove(file_), mkfifo(file_.c_str(), 0600); }},
      {"a directory", [&] { fs::remove(file_), fs::create_directory(file_); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(directory_ + "/elsewhere");
    rewrite(good);
    ASSERT_TRUE(readsBack()) << "the good file, before it was spoilt";
    c.spoil();
    EXPECT_FALSE(readsBack());
    if (strcmp(c.what, "other keymap") != 0) {
      UserKeyCodes read;
      uint32_t size = 0;
      char* text = keypress::readKeptKeymap(directory_.c_str(), &size, &read);
      EXPECT_EQ(text, nullptr) << "the kept keymap read back";
      free(text);
    }
    fs::remove_all(file_);
  }
  // A file of another user's, which only root can make here.
  if (geteuid() == 0) {
    rewrite(good);
    ASSERT_EQ(chown(file_.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(readsBack()) << "another user's file";
  }
}

// What is kept lives only in a runtime directory as the XDG rules have it:
// in one that others could write to (where anyone could have put the file,
// or take it), nothing is read and nothing is kept; the run only compiles
// its keymap.
TEST_F(KeyCodeCache, ADirectoryOthersCanWriteToKeepsNothingAndIsNotReadFrom) {
  keep();
  ASSERT_TRUE(readsBack());
  for (const mode_t mode : {mode_t{0770}, mode_t{0703}, mode_t{01777}}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(directory_.c_str(), mode), 0);
    EXPECT_FALSE(readsBack()) << "read from a directory others can write to";
    fs::remove(file_);
    keep();
    EXPECT_TRUE(fs::is_empty(directory_)) << "kept in a directory others can write to";
    ASSERT_EQ(chmod(directory_.c_str(), 0700), 0);
    keep();
    EXPECT_TRUE(readsBack());
  }
}

}  // namespace
