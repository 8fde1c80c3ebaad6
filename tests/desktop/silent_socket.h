// A server that never answers: a unix socket that accepts connections and
// reads nothing, in a directory of its own. What a desktop's refusals are
// tried against where the tool must give up in time instead of hanging.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"

namespace desktop_test {

class SilentSocket {
 public:
  SilentSocket() = default;
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;
  ~SilentSocket();

  // Listens at a new path ending in `name`; false, saying why, when it
  // cannot.
  bool open(const std::string& name, std::string* why);
  const std::string& path() const { return path_; }

 private:
  int listener_ = -1;
  std::string directory_;
  std::string path_;
};

// Connections made to a listening unix socket until its queue is full: a
// server that has stopped accepting (stopped, frozen) as it is once enough
// clients have come meanwhile. A further connect() would wait until the
// server accepts again; a non-blocking one is refused (EAGAIN). Closed when
// it goes.
class FullQueue {
 public:
  FullQueue() = default;
  FullQueue(const FullQueue&) = delete;
  FullQueue& operator=(const FullQueue&) = delete;
  ~FullQueue() { empty(); }

  // Connects to `path` until the queue is full; false, saying why, when it
  // does not fill (4096 connections at most) or a connect fails otherwise.
  bool fill(const std::string& path, std::string* why);
  // Closes every connection made.
  void empty();

 private:
  std::vector<int> connections_;
};

// The run `ending` (timed by `tookMs`) gave up on a silent server after its
// 2 s wait: status 1, `line` and nothing else, in under 5 s.
void expectRefusedAfterItsWait(const keypress_test::ChildEnding& ending, int64_t tookMs,
                               const std::string& line);

}  // namespace desktop_test
