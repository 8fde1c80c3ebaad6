// What KDE key runs keep of the user's keymap for the next runs: the digest
// that tells keymaps apart, and the file, which a run must trust only when
// it is the user's own, whole, of this format and of this very keymap.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/wayland_client/content_digest.h"
#include "platform/wayland_client/key_code_cache.h"

namespace {

namespace fs = std::filesystem;
using keypress::kContentDigestSize;
using keypress::UserKeyCodes;
using Digest = uint8_t[kContentDigestSize];

std::string hexOf(const Digest& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

// BLAKE2b with 32 bytes out, as Python's hashlib.blake2b(digest_size=32)
// gives it; the long input crosses block boundaries, added in uneven pieces.
TEST(ContentDigest, IsBlake2bOf32Bytes) {
  std::string counting;
  for (int round = 0; round < 3; ++round) {
    for (int byte = 0; byte < 256; ++byte) counting += static_cast<char>(byte);
  }
  const struct {
    std::string input;
    size_t piece;
    const char* expected;
  } cases[] = {
      {"", 1, "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8"},
      {"abc", 3, "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319"},
      {counting, 768, "b8007121274217790e2923e0ad7027986e5a99d5531ef6ae7d294140fc81615d"},
      {counting, 128, "b8007121274217790e2923e0ad7027986e5a99d5531ef6ae7d294140fc81615d"},
      {counting, 77, "b8007121274217790e2923e0ad7027986e5a99d5531ef6ae7d294140fc81615d"},
  };
  for (const auto& c : cases) {
    keypress::ContentDigest state;
    keypress::beginDigest(&state);
    for (size_t at = 0; at < c.input.size(); at += c.piece) {
      keypress::addToDigest(&state, c.input.data() + at, std::min(c.piece, c.input.size() - at));
    }
    Digest digest;
    keypress::finishDigest(&state, digest);
    EXPECT_EQ(hexOf(digest), c.expected) << c.input.size() << " bytes in pieces of " << c.piece;
  }
}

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
    for (size_t i = 0; i < kContentDigestSize; ++i) digest_[i] = static_cast<uint8_t>(i * 7);
  }
  void TearDown() override { fs::remove_all(directory_); }

  // Reads with `digest`; whether the codes came back, every one of them.
  bool readsBack(const Digest& digest) {
    UserKeyCodes read = {};
    if (!keypress::readKeptKeyCodes(directory_.c_str(), digest, &read)) return false;
    EXPECT_EQ(read.layouts, codes_.layouts);
    EXPECT_EQ(memcmp(read.typing, codes_.typing, sizeof read.typing), 0);
    return true;
  }

  std::string bytes() {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void rewrite(const std::string& content) {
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
  Digest digest_;
};

TEST_F(KeyCodeCache, KeptCodesComeBackForTheirKeymapOnlyFromAFileOfTheUsersAlone) {
  EXPECT_FALSE(readsBack(digest_)) << "nothing kept yet";
  keypress::keepKeyCodes(directory_.c_str(), digest_, codes_);
  EXPECT_TRUE(readsBack(digest_));
  struct stat about;
  ASSERT_EQ(stat(file_.c_str(), &about), 0);
  EXPECT_EQ(about.st_mode & 0777, 0600u);
  // Replaced whole, through a file beside it that does not stay.
  keypress::keepKeyCodes(directory_.c_str(), digest_, codes_);
  EXPECT_EQ(std::distance(fs::directory_iterator(directory_), fs::directory_iterator()), 1);
  EXPECT_TRUE(readsBack(digest_));
  // No directory, or one that is not absolute, keeps nothing.
  UserKeyCodes read;
  EXPECT_FALSE(keypress::readKeptKeyCodes(nullptr, digest_, &read));
  keypress::keepKeyCodes("relative", digest_, codes_);
  EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(KeyCodeCache, AFileThatIsNotExactlyWhatThisKeymapKeptIsIgnored) {
  keypress::keepKeyCodes(directory_.c_str(), digest_, codes_);
  const std::string good = bytes();
  ASSERT_FALSE(good.empty());
  const auto changed = [&good](size_t at, char byte) {
    std::string bad = good;
    bad[at] = byte;
    return bad;
  };
  constexpr size_t kVersionAt = 16, kKeysAt = 20, kDigestAt = 24, kLayoutsAt = 56,
                   kCodesAt = 60;
  const struct {
    const char* what;
    std::function<void()> spoil;
  } cases[] = {
      {"truncated", [&] { rewrite(good.substr(0, good.size() - 1)); }},
      {"empty", [&] { rewrite(""); }},
      {"longer", [&] { rewrite(good + '\0'); }},
      {"other magic", [&] { rewrite(changed(0, 'D')); }},
      {"other version", [&] { rewrite(changed(kVersionAt, static_cast<char>(good[kVersionAt] + 1))); }},
      {"other key count", [&] { rewrite(changed(kKeysAt, static_cast<char>(good[kKeysAt] + 1))); }},
      {"other keymap", [&] { rewrite(changed(kDigestAt + 5, static_cast<char>(good[kDigestAt + 5] ^ 1))); }},
      {"a code no key has", [&] { rewrite(changed(kCodesAt + 1, 1)); }},
      {"a code no key has, in the second layout",
       [&] { rewrite(changed(kCodesAt + 2 * keypress::kLinuxKeys.size() + 1, 1)); }},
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
    ASSERT_TRUE(readsBack(digest_)) << "the good file, before it was spoilt";
    c.spoil();
    EXPECT_FALSE(readsBack(digest_));
    fs::remove_all(file_);
  }
  // A file of another user's, which only root can make here.
  if (geteuid() == 0) {
    rewrite(good);
    ASSERT_EQ(chown(file_.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(readsBack(digest_)) << "another user's file";
  }
}

// What is kept lives only in a runtime directory as the XDG rules have it:
// in one that others could write to (where anyone could have put the file,
// or take it), nothing is read and nothing is kept; the run only compiles
// its keymap.
TEST_F(KeyCodeCache, ADirectoryOthersCanWriteToKeepsNothingAndIsNotReadFrom) {
  keypress::keepKeyCodes(directory_.c_str(), digest_, codes_);
  ASSERT_TRUE(readsBack(digest_));
  for (const mode_t mode : {mode_t{0770}, mode_t{0703}, mode_t{01777}}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(directory_.c_str(), mode), 0);
    EXPECT_FALSE(readsBack(digest_)) << "read from a directory others can write to";
    fs::remove(file_);
    keypress::keepKeyCodes(directory_.c_str(), digest_, codes_);
    EXPECT_TRUE(fs::is_empty(directory_)) << "kept in a directory others can write to";
    ASSERT_EQ(chmod(directory_.c_str(), 0700), 0);
    keypress::keepKeyCodes(directory_.c_str(), digest_, codes_);
    EXPECT_TRUE(readsBack(digest_));
  }
}

}  // namespace
