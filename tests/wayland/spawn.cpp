/*
 * Runs a child process on pipes and collects how it ended. spawn forks and passes the pid and the
 * parent's pipe ends on in a Spawned; finish takes that same Spawned, drains both outputs, reaps
 * the pid and resets the fields to -1. describe turns the resulting Ending into one line of text.
 */
#include "spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace wayland_test {
namespace {

// Monotonic, so a change of the wall clock cannot move a deadline: 2 s and 345678901 ns give 2345.
int64_t nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// For the forked child before exec: _exit skips the exit handlers and stdio buffers copied from
// the parent.
[[noreturn]] void failInChild(const char* what) {
  dprintf(2, "spawn: %s: %s\n", what, strerror(errno));
  _exit(127);
}

}  // namespace

bool spawn(const SpawnRequest& request, Spawned* child, std::string* why) {
  int in[2], out[2], err[2];
  // dup2 copies lose O_CLOEXEC, so only 0, 1 and 2 survive exec. A child that kept in[1] would
  // never see its own input end.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    *why = std::string("pipe: ") + strerror(errno);
    return false;
  }
  std::vector<char*> argv;
  for (const std::string& argument : request.argv) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    *why = std::string("fork: ") + strerror(errno);
    return false;
  }
  if (pid == 0) {
    // Dies with the suite, so that no compositor outlives a crashed test.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal would come; the changed parent pid
    // shows it.
    if (getppid() != parent) _exit(127);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (!request.logFile.empty()) {
      const int log = open(request.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (log < 0) failInChild("log file");
      dup2(log, 1);
      dup2(log, 2);
    }
    for (const auto& [name, value] : request.environment) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    if (!request.workingDirectory.empty() && chdir(request.workingDirectory.c_str()) != 0) {
      failInChild("chdir");
    }
    // Groups go first: once setuid has given up root, they can no longer be changed.
    if (request.group && (setgroups(0, nullptr) != 0 || setgid(*request.group) != 0)) {
      failInChild("setgid");
    }
    if (request.user && setuid(*request.user) != 0) failInChild("setuid");
    // An ignored SIGPIPE would carry over through exec.
    signal(SIGPIPE, SIG_DFL);
    execv(argv[0], argv.data());
    failInChild(argv[0]);
  }
  // While the parent held out[1] or err[1], the reads in finish would never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  child->pid = pid;
  child->in = in[1];
  child->out = out[0];
  child->err = err[0];
  return true;
}

Ending finish(Spawned* child, int timeoutMs) {
  Ending ending;
  if (child->in >= 0) close(child->in);
  child->in = -1;
  const int64_t deadline = nowMs() + timeoutMs;
  int* fds[2] = {&child->out, &child->err};
  std::string* texts[2] = {&ending.out, &ending.err};
  while (child->out >= 0 || child->err >= 0) {
    pollfd polled[2];
    // poll ignores a negative descriptor, so a finished stream can keep its slot.
    for (int i = 0; i < 2; ++i) polled[i] = {*fds[i], POLLIN, 0};
    const int64_t left = deadline - nowMs();
    if (left <= 0) {
      kill(child->pid, SIGKILL);
      ending.hung = true;
      break;
    }
    if (poll(polled, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, since a hangup may come without POLLIN; the read then returns 0
      // and closes the stream.
      if (*fds[i] < 0 || polled[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t got = read(*fds[i], chunk, sizeof chunk);
      if (got > 0) {
        texts[i]->append(chunk, static_cast<size_t>(got));
      } else {
        close(*fds[i]);
        *fds[i] = -1;
      }
    }
  }
  for (int* fd : fds) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  int status = 0;
  waitpid(child->pid, &status, 0);
  child->pid = -1;
  if (WIFEXITED(status)) ending.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
  return ending;
}

std::string describe(const Ending& ending) {
  std::string text = ending.hung ? "hung; " : "";
  text += ending.signal != 0 ? "signal " + std::to_string(ending.signal)
                             : "status " + std::to_string(ending.exitCode);
  return text + "; stdout [" + ending.out + "] stderr [" + ending.err + "]";
}

}  // namespace wayland_test
