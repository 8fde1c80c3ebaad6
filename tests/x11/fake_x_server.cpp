#include "fake_x_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <utility>

namespace x11_test {
namespace {

constexpr uint8_t kXTestOpcode = 130;
constexpr uint8_t kQueryExtension = 98, kGetInputFocus = 43, kQueryKeymap = 44,
                  kInternAtom = 16, kGetSelectionOwner = 23, kGetKeyboardMapping = 101,
                  kGetModifierMapping = 119;
constexpr uint8_t kFakeInput = 2;

// Values go out in this machine's byte order, and the order the client names in its set-up is not
// looked at, so both sides must share it.
void put16(std::string& out, uint16_t value) { out.append(reinterpret_cast<char*>(&value), 2); }
void put32(std::string& out, uint32_t value) { out.append(reinterpret_cast<char*>(&value), 4); }

void sendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a client that has gone into an error here, where SIGPIPE would by default
    // end the whole test process. The rest of the data is then dropped.
    const ssize_t sent = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return;
    done += static_cast<size_t>(sent);
  }
}

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr uint8_t kMinKeycode = 8;
constexpr uint32_t kRootWindow = 0x100;

// A successful set-up: no vendor, no pixmap formats, one screen with no
// depths (enough for a window of class InputOnly); key codes 8 to 255.
std::string setUpAccepted() {
  std::string body;
  put32(body, 1);            // release
  put32(body, 0x00200000);   // resource id base
  put32(body, 0x001fffff);   // resource id mask
  put32(body, 0);            // motion buffer
  put16(body, 0);            // vendor length
  put16(body, 0xffff);       // maximum request length
  body += std::string{1, 0, 0, 0, 32, 32, static_cast<char>(kMinKeycode),
                      static_cast<char>(255)};
  body += std::string(4, '\0');
  put32(body, kRootWindow);
  body += std::string(36, '\0');  // the rest of the screen
  std::string reply = {1, 0};
  put16(reply, 11);
  put16(reply, 0);
  // The length counts 4-byte words after the 8-byte header. The body is 32 fixed bytes plus a
  // 40-byte screen, 72 in all, so 18 words.
  put16(reply, static_cast<uint16_t>(body.size() / 4));
  return reply + body;
}

std::string setUpRefused(const std::string& reason) {
  std::string padded = reason;
  // The text is padded to whole words while the length byte keeps its real size: a reason of 5
  // bytes is sent as 8, or 2 words. That byte limits a reason to 255 bytes.
  padded.resize((reason.size() + 3) / 4 * 4, '\0');
  std::string reply = {0, static_cast<char>(reason.size())};
  put16(reply, 11);
  put16(reply, 0);
  put16(reply, static_cast<uint16_t>(padded.size() / 4));
  return reply + padded;
}

// A reply of 32 bytes plus `extra` zero bytes; `first` and `word` are the
// reply's own data byte and first data word.
std::string reply(uint16_t sequence, uint8_t first, uint32_t word, size_t extra = 0) {
  std::string out = {1, static_cast<char>(first)};
  put16(out, sequence);
  // Counts only what lies beyond the first 32 bytes, in words, so `extra` must be a multiple of 4.
  // A wrong count would make the client misread all that follows.
  put32(out, static_cast<uint32_t>(extra / 4));
  put32(out, word);
  out.resize(32 + extra, '\0');
  return out;
}

// The keyboard mapping of key codes 8 to 255, one keysym each.
std::string keyboardMapping(uint16_t sequence) {
  constexpr size_t kKeys = 256 - kMinKeycode;
  std::string out = reply(sequence, 1, 0, kKeys * 4);
  const std::pair<uint8_t, uint32_t> keys[] = {
      {50, 0xffe1}, {37, 0xffe3}, {64, 0xffe9}, {23, 0xff09}, {54, 'c'}, {55, 'v'}};
  for (const auto& [keycode, keysym] : keys) {
    // The keysyms start after the 32-byte header, 4 bytes for each key code from 8 up: key code 50
    // lands at 32 + 42 * 4 = 200. Keys not in the table keep keysym 0, meaning none.
    memcpy(&out[32 + (keycode - kMinKeycode) * 4], &keysym, 4);
  }
  return out;
}

// Shift, Lock, Control, Mod1 .. Mod5, one key code each.
std::string modifierMapping(uint16_t sequence) {
  std::string out = reply(sequence, 1, 0, 8);
  // The slots follow the order above, so 33 (Lock) and those after 35 stay 0, unassigned. The key
  // codes must agree with the table in keyboardMapping().
  out[32] = 50;
  out[34] = 37;
  out[35] = 64;
  return out;
}

}  // namespace

bool FakeXServer::start(const Behaviour& behaviour, std::string* why) {
  behaviour_ = behaviour;
  // The result is not checked, as the directory usually exists already; if it cannot be made,
  // every bind() below fails and start() reports that.
  mkdir("/tmp/.X11-unix", 01777);
  for (int number = 5000; number < 5200 && listener_ < 0; ++number) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    struct stat existing;
    // Either file marks the number as taken, so a display already in use is left alone.
    if (stat(path.c_str(), &existing) == 0 || stat(lock.c_str(), &existing) == 0) continue;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 8) == 0) {
      listener_ = fd;
      path_ = path;
      display_ = ":" + std::to_string(number);
    } else {
      close(fd);
    }
  }
  if (listener_ < 0) {
    *why = "no free display number for a fake X server";
    return false;
  }
  // Made before the thread starts, because serve() polls its read end from the first round.
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    *why = "pipe: " + std::string(strerror(errno));
    return false;
  }
  thread_ = std::thread([this] { serve(); });
  return true;
}

void FakeXServer::stop() {
  // The byte is never read, so the pipe stays readable: it ends serveClient() and then serve() as
  // well. The descriptors are closed only after the join, while nobody polls them.
  if (thread_.joinable()) {
    (void)!write(wake_[1], "x", 1);
    thread_.join();
  }
  for (int& fd : wake_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (listener_ >= 0) {
    close(listener_);
    unlink(path_.c_str());
    listener_ = -1;
  }
}

std::string FakeXServer::fakeInput() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  // Items are in order of arrival with single spaces between them, for example "Kv50 K^50".
  for (const std::string& item : fakeInput_) text += (text.empty() ? "" : " ") + item;
  return text;
}

int64_t FakeXServer::longestKeyHoldMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t longest = 0;
  for (size_t i = 0; i < fakeInput_.size(); ++i) {
    const std::string& press = fakeInput_[i];
    if (press.compare(0, 2, "Kv") != 0) continue;
    const std::string key = press.substr(2);
    if (key == "50" || key == "37" || key == "64") continue;  // modifiers do not repeat
    for (size_t j = i + 1; j < fakeInput_.size(); ++j) {
      if (fakeInput_[j] == "K^" + key) {
        longest = std::max(longest, fakeInputMs_[j] - fakeInputMs_[i]);
        break;
      }
    }
  }
  return longest;
}

bool FakeXServer::waitForSetUpRead(int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The count is never reset here, so once one set-up has been read this returns at once.
  while (setUpsRead_ == 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void FakeXServer::serve() {
  for (;;) {
    pollfd entries[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(entries, 2, -1) < 0) continue;
    if (entries[1].revents != 0) return;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // Blocks until this client is finished. Further clients wait in the listen queue meanwhile.
    if (client >= 0) serveClient(client);
  }
}

// Serves one connection until it ends, the server hangs up by design, or
// stop() is called (then the connection is closed too).
void FakeXServer::serveClient(int client) {
  std::string input;
  bool setUpDone = false;
  bool hungUp = false;
  uint16_t sequence = 0;
  int answered = 0;
  // Replies held back, in order, with when each is due.
  std::deque<std::pair<int64_t, std::string>> held;
  const auto answer = [&](const std::string& bytes) {
    if (answered <= behaviour_.repliesOnTime || behaviour_.replyDelayMs == 0) {
      sendAll(client, bytes);
    } else {
      held.emplace_back(steadyMs() + behaviour_.replyDelayMs, bytes);
    }
  };
  for (;;) {
    while (!held.empty() && held.front().first <= steadyMs()) {
      sendAll(client, held.front().second);
      held.pop_front();
    }
    pollfd entries[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int timeout =
        held.empty() ? -1 : static_cast<int>(std::max<int64_t>(0, held.front().first - steadyMs()));
    const int ready = poll(entries, 2, timeout);
    if (ready <= 0) continue;
    if (entries[1].revents != 0) break;
    char chunk[4096];
    const ssize_t got = recv(client, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    input.append(chunk, static_cast<size_t>(got));
    if (!setUpDone) {
      if (input.size() < 12) continue;
      uint16_t nameLength, dataLength;
      memcpy(&nameLength, input.data() + 6, 2);
      memcpy(&dataLength, input.data() + 8, 2);
      const size_t size = 12 + (nameLength + 3u) / 4 * 4 + (dataLength + 3u) / 4 * 4;
      if (input.size() < size) continue;
      input.erase(0, size);
      setUpDone = true;
      ++setUpsRead_;
      if (!behaviour_.refusal.empty()) {
        sendAll(client, setUpRefused(behaviour_.refusal));
        break;
      }
      if (!behaviour_.answerSetUp) {
        hungUp = true;  // reads on, answers nothing
        continue;
      }
      sendAll(client, setUpAccepted());
    }
    while (input.size() >= 4) {
      uint16_t words;
      memcpy(&words, input.data() + 2, 2);
      const size_t size = size_t{words} * 4;
      if (size == 0 || input.size() < size) break;
      const uint8_t opcode = static_cast<uint8_t>(input[0]);
      const uint8_t minor = static_cast<uint8_t>(input[1]);
      // QueryExtension: the name's length, then the name. Only XTEST is here.
      uint16_t nameLength = 0;
      if (size >= 8) memcpy(&nameLength, input.data() + 4, 2);
      const bool asksForXTest =
          opcode == kQueryExtension && size >= 8 + size_t{nameLength} &&
          input.compare(8, nameLength, "XTEST") == 0 && nameLength == 5;
      if (opcode == kXTestOpcode && minor == kFakeInput) {
        const uint8_t type = static_cast<uint8_t>(input[4]);
        const char* kinds[] = {"", "", "Kv", "K^", "Bv", "B^"};
        std::lock_guard<std::mutex> lock(mutex_);
        fakeInput_.push_back((type >= 2 && type <= 5 ? kinds[type] : "?") +
                             std::to_string(static_cast<uint8_t>(input[5])));
        fakeInputMs_.push_back(steadyMs());
      }
      input.erase(0, size);
      ++sequence;
      const bool wantsReply =
          opcode == kQueryExtension || opcode == kGetInputFocus || opcode == kQueryKeymap ||
          opcode == kInternAtom || opcode == kGetSelectionOwner ||
          opcode == kGetKeyboardMapping || opcode == kGetModifierMapping;
      if (!wantsReply || hungUp) continue;  // silent: reads on, answers nothing
      if (answered == behaviour_.repliesAnswered) {
        hungUp = true;
        break;
      }
      ++answered;
      if (opcode == kQueryExtension) {
        answer(reply(sequence, 0, asksForXTest ? 1u | uint32_t{kXTestOpcode} << 8 : 0));
      } else if (opcode == kGetKeyboardMapping) {
        answer(keyboardMapping(sequence));
      } else if (opcode == kGetModifierMapping) {
        answer(modifierMapping(sequence));
      } else if (opcode == kInternAtom) {
        answer(reply(sequence, 0, 1000));
      } else if (opcode == kGetSelectionOwner) {
        answer(reply(sequence, 0, behaviour_.turnHeld ? kRootWindow : 0));
      } else if (opcode == kQueryKeymap) {
        answer(reply(sequence, 0, 0, 8));
      } else {
        answer(reply(sequence, 0, 0));
      }
    }
    if (hungUp && behaviour_.thenClose) break;
  }
  close(client);
}

}  // namespace x11_test
