// A server that never answers: a unix socket that accepts connections and
// reads nothing, in a directory of its own. What a desktop's refusals are
// tried against where the tool must give up in time instead of hanging.
#pragma once

#include <string>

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

// The run `ending` (timed by `tookMs`) gave up on a silent server after its
// 2 s wait: status 1, `line` and nothing else, in under 5 s.
void expectRefusedAfterItsWait(const keypress_test::ChildEnding& ending, int64_t tookMs,
                               const std::string& line);

}  // namespace desktop_test
