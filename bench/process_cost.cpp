// What a second process costs a short-lived run on this machine: the
// guardian's ways of starting, without the tool around them. Each measured
// run writes 256 kB of its memory, starts a child (or not) that waits on a
// pipe, writes the memory again with short waits between, as a run goes on
// after starting its guardian, and exits. Printed: the median wall time from
// spawn to exit of each way, the ways taken in turn in each round. The
// static waiter starts as a small program of its own would; the dynamic one
// (this program) as the tool's own executable would, its dynamic loader and
// C library's start included.
//
//   process-cost RUNS WAITER    (WAITER: this program built static)
//   process-cost child MODE WAITER | process-cost wait   (the roles)
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kWays[] = {"no child",
                                 "fork",
                                 "posix_spawn of a static program",
                                 "posix_spawn from a thread of its own",
                                 "posix_spawn of a dynamic program",
                                 "the same from a thread of its own"};
constexpr int kWayCount = 6;

double nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

char gMemory[256 << 10];
const char* gWaiter;
const char* gSpawned;  // the static waiter, or this program
int gPipe[2];          // the child waits for the run's end on the read end

void* spawnWaiter(void*) {
  pid_t child;
  char wait[] = "wait";
  char* argv[] = {const_cast<char*>(gSpawned), wait, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, gPipe[0], 0);
  posix_spawn(&child, gSpawned, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return nullptr;
}

int measuredRun(int way) {
  memset(gMemory, 1, sizeof gMemory);
  if (pipe2(gPipe, O_CLOEXEC) != 0) return 1;
  pthread_t thread;
  if (way == 1 && fork() == 0) {
    close(gPipe[1]);
    char byte;
    (void)!read(gPipe[0], &byte, 1);
    _exit(0);
  }
  gSpawned = way >= 4 ? "/proc/self/exe" : gWaiter;
  if (way == 2 || way == 4) spawnWaiter(nullptr);
  if (way == 3 || way == 5) pthread_create(&thread, nullptr, spawnWaiter, nullptr);
  for (int i = 0; i < 4; ++i) {
    memset(gMemory, 2 + i, sizeof gMemory);
    usleep(200);
  }
  if (way == 3 || way == 5) pthread_join(thread, nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "wait") == 0) {
    char byte;
    (void)!read(0, &byte, 1);
    return 0;
  }
  if (argc == 4 && strcmp(argv[1], "child") == 0) {
    gWaiter = argv[3];
    return measuredRun(atoi(argv[2]));
  }
  if (argc != 3) {
    fprintf(stderr, "usage: process-cost RUNS WAITER\n");
    return 2;
  }
  const int runs = atoi(argv[1]);
  std::vector<double> times[kWayCount];
  for (int round = 0; round < runs; ++round) {
    for (int way = 0; way < kWayCount; ++way) {
      char wayText[2] = {static_cast<char>('0' + way), 0};
      char child[] = "child";
      char* childArgv[] = {argv[0], child, wayText, argv[2], nullptr};
      pid_t pid;
      const double start = nowMs();
      if (posix_spawn(&pid, argv[0], nullptr, nullptr, childArgv, environ) != 0) return 1;
      int status;
      waitpid(pid, &status, 0);
      times[way].push_back(nowMs() - start);
    }
  }
  for (int way = 0; way < kWayCount; ++way) {
    std::sort(times[way].begin(), times[way].end());
    printf("  %-40s %8.3f ms\n", kWays[way], times[way][times[way].size() / 2]);
  }
  return 0;
}
