// The ways a run can die without a word, as a test inflicts them: SIGKILL
// to the run alone; SIGKILL to every process sharing the run's memory, as
// the out-of-memory killer sends it; SIGABRT, a crash that dumps core
// (which before Linux 5.16 also killed every process sharing the memory).
// Linux only: which processes share memory is the kernel's kcmp to say.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace keypress_test {

enum class Death { kSigkill, kAsTheOutOfMemoryKiller, kSigabrt };

struct DeathCase {
  Death death;
  const char* how;  // in a test's words
  int signal;       // what the run's ending shows when it died of it
};

constexpr DeathCase kDeaths[] = {
    {Death::kSigkill, "SIGKILL", SIGKILL},
    {Death::kAsTheOutOfMemoryKiller, "SIGKILL to all sharing its memory", SIGKILL},
    {Death::kSigabrt, "SIGABRT", SIGABRT},
};

// Whether this kernel can say which processes share memory; without it,
// kAsTheOutOfMemoryKiller kills the run alone.
bool canTellSharedMemory();

// Kills `pid` the way `death` says.
void inflict(Death death, pid_t pid);

}  // namespace keypress_test
