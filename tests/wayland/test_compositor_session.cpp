/*
 * Runs the suite's compositor as a child process and judges a run by the text that process logs.
 * Starting it returns only once the log says it listens. The waits then poll, rereading the whole
 * log each time, and one of them also probes a lock file in the runtime directory. Two free
 * functions work on lines already read: one replays presses and releases into what stays held, the
 * other filters out what was posted.
 */
#include "test_compositor_session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>

namespace wayland_test {

std::string TestCompositor::unavailable() const {
  if (std::string(KEYPRESS_TEST_COMPOSITOR_PATH).empty()) {
    return "the suite's own compositor is not built: the Wayland server library was not found "
           "(tests/run.sh installs libwayland-dev)";
  }
  return "";
}

bool TestCompositor::start(std::string* why) {
  if (!makeDirectory("keypress-test-compositor", why)) return false;
  desktop_test::ChildSpec plan = desktop_test::specOf(
      {KEYPRESS_TEST_COMPOSITOR_PATH, kSocketName, globals_, keymap_, std::to_string(delayMs_)},
      {"XDG_RUNTIME_DIR=" + directory()}, {"XKB_"});
  // The log is copied into the message before stop(), while the session is still up.
  if (!startServer(plan, why) || !waitForLine("listening", 10000)) {
    *why += "; it wrote:\n" + log();
    stop();
    return false;
  }
  return true;
}

std::vector<std::string> TestCompositor::lines() const {
  std::vector<std::string> lines;
  std::istringstream text(log());
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

bool TestCompositor::turnIsFree() const {
  const std::string path = directory() + "/dulvix-keypress-turn-" + kSocketName;
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  // A turn file that can't be opened counts as free: before the first run there is none.
  if (fd < 0) return true;
  // LOCK_NB makes this a probe that never waits; closing the descriptor gives up a lock just
  // gained.
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

bool TestCompositor::waitUntilEveryClientIsGone(int timeoutMs) const {
  for (int waited = 0;; waited += 20) {
    // The turn comes first, as its holder may yet connect; only then do the counts settle
    // anything.
    if (!turnIsFree()) {
      if (waited >= timeoutMs) return false;
      keypress_test::sleepMs(20);
      continue;
    }
    int connected = 0;
    for (const std::string& line : lines()) {
      if (line.rfind("connected ", 0) == 0) ++connected;
      if (line.rfind("gone ", 0) == 0) --connected;
    }
    // Two "connected" lines and one "gone" leave 1, so it waits on; an empty log passes at once.
    if (connected == 0) return true;
    if (waited >= timeoutMs) return false;
    keypress_test::sleepMs(20);
  }
}

bool TestCompositor::waitForLine(const std::string& text, int timeoutMs, size_t from) const {
  for (int waited = 0;; waited += 20) {
    const std::vector<std::string> now = lines();
    for (size_t i = from; i < now.size(); ++i) {
      if (now[i].find(text) != std::string::npos) return true;
    }
    // Checked after the search, so a timeout of 0 still looks once.
    if (waited >= timeoutMs) return false;
    keypress_test::sleepMs(20);
  }
}

std::string heldAtTheEnd(const std::vector<std::string>& lines) {
  std::set<std::string> fakeKeys;
  std::map<std::string, std::set<std::string>> virtualKeys;
  std::map<std::string, std::string> virtualModifiers;
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::string kind, what, first, second, third;
    words >> kind >> what >> first >> second >> third;
    if (kind == "fake" && what == "key") {
      // "fake key 30 down" adds 30 whichever client sent it; a set, so one release undoes repeated
      // presses.
      if (second == "down") fakeKeys.insert(first);
      else fakeKeys.erase(first);
    } else if (kind == "virtual" && what == "key") {
      if (third == "down") virtualKeys[first].insert(second);
      else virtualKeys[first].erase(second);
    } else if (kind == "virtual" && what == "modifiers") {
      virtualModifiers[first] = second;
    }
  }
  std::string held;
  for (const std::string& key : fakeKeys) held += " fake key " + key;
  for (const auto& [keyboard, keys] : virtualKeys) {
    for (const std::string& key : keys) held += " virtual key " + keyboard + ":" + key;
  }
  for (const auto& [keyboard, modifiers] : virtualModifiers) {
    if (modifiers != "0") held += " virtual modifiers " + keyboard + ":" + modifiers;
  }
  return held;
}

std::vector<std::string> postedIn(const std::vector<std::string>& lines) {
  std::vector<std::string> posted;
  for (const std::string& line : lines) {
    if (line.rfind("fake key ", 0) == 0 || line.rfind("virtual key ", 0) == 0 ||
        line.rfind("axis ", 0) == 0) {
      posted.push_back(line);
    }
  }
  return posted;
}

}  // namespace wayland_test
