/*
 * Runs an observer program as a child and turns its output into events a test can check. A reader
 * thread pumps the pipes and appends finished lines to a list under a mutex, while the test's
 * thread writes commands and waits on the condition variable for answers. Callers take a mark
 * first, act, then read or wait from that mark. The functions at the end work on such lines alone,
 * without the process.
 */
#include "desktop_observer.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>

#include "headless_session.h"

namespace desktop_test {

bool Observer::start(const std::string& socket, std::string* why, const std::string& focused,
                     int withinMs) {
  if (std::string(KEYPRESS_OBSERVER_PATH).empty()) {
    *why = "the Wayland observer is not built here";
    return false;
  }
  return startProgram({KEYPRESS_OBSERVER_PATH}, {"WAYLAND_DISPLAY=" + socket}, why, focused,
                      withinMs);
}

// An observer already running must be stopped first, since assigning to a thread that is still
// joinable ends the program. When the focus does not come, the child and its reader stay up until
// stop().
bool Observer::startProgram(const std::vector<std::string>& argv,
                            const std::vector<std::string>& environment, std::string* why,
                            const std::string& focused, int withinMs) {
  ChildSpec plan = specOf(argv, environment);
  plan.plugs = {keypress_test::Stream::kFed, keypress_test::Stream::kPipe,
                keypress_test::Stream::kPipe};
  process_ = std::make_unique<RunningChild>();
  if (!keypress_test::processStart(plan, process_.get(), why)) {
    process_.reset();
    return false;
  }
  ended_ = false;
  reader_ = std::thread(&Observer::read, this);
  // Marked before the command goes out, so that a focus line written ahead of the answer to it
  // still counts.
  const size_t start = mark();
  if (!command("devices", "devices") || !waitForLine(start, focused, withinMs)) {
    *why = "the observer's window got no focus; it wrote:";
    for (const std::string& line : linesSince(start)) *why += "\n  " + line;
    return false;
  }
  return true;
}

// The reader thread: pumps the observer's pipes and cuts what it writes to
// its standard output into lines, until the pipes reach their end.
void Observer::read() {
  size_t consumed = 0;
  std::string why;
  for (;;) {
    // Each pump lasts 100 ms at most, so that new lines are handed over while the observer stays
    // open.
    const bool open = keypress_test::processPump(
        process_.get(), keypress_test::monotonicNs() + int64_t{100} * 1000000, &why);
    const std::string& out = process_->written(1);
    std::lock_guard<std::mutex> lock(mutex_);
    // Text after the last newline stays unconsumed and is looked at again after the next pump, so
    // a line cut across two reads comes out whole.
    for (size_t end; (end = out.find('\n', consumed)) != std::string::npos; consumed = end + 1) {
      lines_.push_back(out.substr(consumed, end - consumed));
    }
    if (!open) ended_ = true;
    changed_.notify_all();
    if (!open) return;
  }
}

void Observer::stop() {
  if (process_ == nullptr) return;
  // The reader owns the pipes until they end: the observer is killed first,
  // then reaped once the reader is done.
  if (process_->pid() > 0) kill(process_->pid(), SIGKILL);
  if (reader_.joinable()) reader_.join();
  keypress_test::processFinish(process_.get(), 5000);
  process_.reset();
}

size_t Observer::mark() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.size();
}

std::vector<std::string> Observer::linesSince(size_t mark) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A mark past the end gives no lines.
  return std::vector<std::string>(lines_.begin() + static_cast<long>(std::min(mark, lines_.size())),
                                  lines_.end());
}

bool Observer::waitForLine(size_t mark, const std::string& text, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The text may stand anywhere in a line. The observer's end wakes the wait early and makes it
  // fail, even if the line had come.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (size_t i = mark; i < lines_.size(); ++i) {
      if (lines_[i].find(text) != std::string::npos) return true;
    }
    return ended_;
  }) && !ended_;
}

bool Observer::command(const std::string& command, const std::string& answer) {
  const size_t start = mark();
  const std::string line = command + "\n";
  if (write(process_->feed(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return false;
  }
  // Long enough for an observer under the sanitizers to write out 20000
  // wheel steps first.
  return waitForLine(start, answer, 30000);
}

std::vector<std::string> keyEvents(const std::vector<std::string>& lines) {
  std::vector<std::string> events;
  for (const std::string& line : lines) {
    if (line.rfind("key ", 0) != 0) continue;
    // Drops the tag and the code: "key a down - 30" becomes "a down -".
    events.push_back(line.substr(4, line.rfind(' ') - 4));
  }
  return events;
}

std::vector<std::string> axisEvents(const std::vector<std::string>& lines) {
  std::vector<std::string> events;
  for (const std::string& line : lines) {
    if (line.rfind("axis ", 0) == 0) events.push_back(line.substr(5));
  }
  return events;
}

// Replays the lines in order, so an up cancels the down before it and a repeated down counts once.
// "key a down - 30" with no up after it gives " key 30", leading space included. Buttons are
// cleared by their own up lines alone, not by a keyboard leave.
std::string heldAfter(const std::vector<std::string>& lines) {
  std::set<std::string> keys, buttons;
  std::string modifiers = "-";
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::string first, second;
    words >> first >> second;
    if (first == "keyboard" && second == "enter") {
      // The codes listed on an enter line replace whatever was held before, since they are the
      // keys down at that moment.
      keys.clear();
      for (std::string code; words >> code;) keys.insert(code);
    } else if (first == "keyboard") {  // leave, gone
      keys.clear();
      modifiers = "-";
    } else if (first == "modifiers") {
      modifiers = second;
    } else if (first == "key") {
      std::string state, mods, code;
      words >> state >> mods >> code;
      if (state == "down") keys.insert(code);
      else keys.erase(code);
    } else if (first == "button") {
      std::string state;
      words >> state;
      if (state == "down") buttons.insert(second);
      else buttons.erase(second);
    }
  }
  std::string held;
  for (const std::string& key : keys) held += " key " + key;
  for (const std::string& button : buttons) held += " button " + button;
  if (modifiers != "-") held += " modifiers " + modifiers;
  return held;
}

}  // namespace desktop_test
