// X servers of the suite's own that misbehave on purpose: a unix socket on a
// display number nobody serves, with one thread that speaks just enough of
// the protocol to take the tool as far as the behaviour under test, and then
// stops answering or hangs up. It has XTEST and no other extension. Its
// keyboard has Shift (50), Control (37), Alt (64), Tab (23), C (54) and
// V (55), in the evdev numbering.
#pragma once

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace x11_test {

class FakeXServer {
 public:
  struct Behaviour {
    // Accept the connection set-up; otherwise read it and never answer.
    bool answerSetUp = true;
    // A set-up refused with this reason (the server's words) instead.
    std::string refusal;
    // How many requests with replies get them; after that the server reads
    // on without answering, or closes the connection when `thenClose`.
    int repliesAnswered = 0;
    bool thenClose = false;
    // Another run holds the turn: every look at its owner finds one.
    bool turnHeld = false;
    // After the first `repliesOnTime` replies, each reply goes out
    // `replyDelayMs` after its request came (requests are still read and
    // handled as they come): a server slow to answer, not to act.
    int repliesOnTime = 0;
    int replyDelayMs = 0;
  };

  // The replies a run needs before it may post: XTEST, XInput (which this
  // server lacks), the keyboard and modifier mappings, the turn's name, and
  // one look at its owner with the keys down.
  static constexpr int kRepliesToOpen = 7;

  FakeXServer() = default;
  FakeXServer(const FakeXServer&) = delete;
  FakeXServer& operator=(const FakeXServer&) = delete;
  ~FakeXServer() { stop(); }

  // Listens on the first free display number from 5000 and serves one
  // connection at a time in the given way.
  bool start(const Behaviour& behaviour, std::string* why);
  // Closes every connection and the socket, and waits for the thread.
  void stop();

  const std::string& display() const { return display_; }  // ":N"

  // The XTEST fake-input requests received so far, as "Kv" (key press),
  // "K^", "Bv", "B^" followed by the key code or button, space-separated.
  std::string fakeInput();

  // The longest a key other than a modifier (Shift, Control, Alt) stayed
  // down between its fake press and its release, as the requests came, in
  // milliseconds; 0 when none was pressed and released.
  int64_t longestKeyHoldMs();

  // Waits until a client's connection set-up has been read whole, so that
  // the client is waiting for its answer; false when none came within
  // `timeoutMs`.
  bool waitForSetUpRead(int timeoutMs);

 private:
  void serve();
  void serveClient(int client);

  Behaviour behaviour_;
  std::string display_;
  std::string path_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // written to stop the thread
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> fakeInput_;
  std::vector<int64_t> fakeInputMs_;  // when each of fakeInput_ came
  std::atomic<int> setUpsRead_{0};
};

}  // namespace x11_test
