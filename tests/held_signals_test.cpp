// Which signals wait while a chord is posted: every one that would end or
// stop the tool where it stands, and no other.
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/dispatch.h"
#include "recording_platform.h"
#include "synth/held_signals.h"
#include "test_vocabulary.h"

namespace {

struct Expectation {
  int signal;
  std::string name;
  bool endsOrStops;  // its default action terminates, dumps core or stops
  bool stops;
};

// The default actions, from the systems' own documentation.
std::vector<Expectation> signalTable() {
  std::vector<Expectation> table = {
      {SIGHUP, "SIGHUP", true, false},       {SIGINT, "SIGINT", true, false},
      {SIGQUIT, "SIGQUIT", true, false},     {SIGTERM, "SIGTERM", true, false},
      {SIGUSR1, "SIGUSR1", true, false},     {SIGUSR2, "SIGUSR2", true, false},
      {SIGALRM, "SIGALRM", true, false},     {SIGVTALRM, "SIGVTALRM", true, false},
      {SIGPROF, "SIGPROF", true, false},     {SIGPIPE, "SIGPIPE", true, false},
      {SIGABRT, "SIGABRT", true, false},     {SIGTRAP, "SIGTRAP", true, false},
      {SIGSYS, "SIGSYS", true, false},       {SIGXCPU, "SIGXCPU", true, false},
      {SIGXFSZ, "SIGXFSZ", true, false},     {SIGTSTP, "SIGTSTP", true, true},
      {SIGTTIN, "SIGTTIN", true, true},      {SIGTTOU, "SIGTTOU", true, true},
      // Ignored by default: nothing to hold.
      {SIGCHLD, "SIGCHLD", false, false},    {SIGCONT, "SIGCONT", false, false},
      {SIGURG, "SIGURG", false, false},      {SIGWINCH, "SIGWINCH", false, false},
  };
#if defined(__linux__)
  table.push_back({SIGIO, "SIGIO", true, false});
  table.push_back({SIGPWR, "SIGPWR", true, false});
  table.push_back({SIGSTKFLT, "SIGSTKFLT", true, false});
  for (int rt = SIGRTMIN; rt <= SIGRTMAX; ++rt) {
    table.push_back({rt, "SIGRTMIN+" + std::to_string(rt - SIGRTMIN), true, false});
  }
#elif defined(__APPLE__)
  table.push_back({SIGIO, "SIGIO", false, false});
  table.push_back({SIGINFO, "SIGINFO", false, false});
  table.push_back({SIGEMT, "SIGEMT", true, false});
#endif
  return table;
}

// The faults: left alone whatever their disposition (see held_signals.h).
const int kFaults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

void ignoreQuietly(int) {}
void ignoreQuietlyWithInfo(int, siginfo_t*, void*) {}

enum class Disposition { kDefault, kIgnored, kCaught, kCaughtWithInfo };

struct sigaction dispositionOf(Disposition disposition) {
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  switch (disposition) {
    case Disposition::kDefault: action.sa_handler = SIG_DFL; break;
    case Disposition::kIgnored: action.sa_handler = SIG_IGN; break;
    case Disposition::kCaught: action.sa_handler = ignoreQuietly; break;
    case Disposition::kCaughtWithInfo:
      action.sa_flags = SA_SIGINFO;
      action.sa_sigaction = ignoreQuietlyWithInfo;
      break;
  }
  return action;
}

sigset_t currentMask() {
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  return mask;
}

TEST(HeldSignals, EveryEndingSignalAtItsDefaultIsHeldAndNoOther) {
  const std::vector<Expectation> table = signalTable();
  struct Case {
    const char* what;
    Disposition disposition;
  };
  const Case cases[] = {
      {"all at their default", Disposition::kDefault},
      {"all ignored", Disposition::kIgnored},
      {"all caught", Disposition::kCaught},
      {"all caught, with SA_SIGINFO", Disposition::kCaughtWithInfo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<struct sigaction> saved(table.size() + 4);
    const struct sigaction wanted = dispositionOf(c.disposition);
    for (size_t i = 0; i < table.size(); ++i) sigaction(table[i].signal, &wanted, &saved[i]);
    for (size_t i = 0; i < 4; ++i) sigaction(kFaults[i], &wanted, &saved[table.size() + i]);

    // A caller's own mask is kept during the hold and put back after it.
    sigset_t callers;
    sigemptyset(&callers);
    sigaddset(&callers, SIGWINCH);
    sigaddset(&callers, SIGUSR2);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &callers, &before);
    const sigset_t expectedAfter = currentMask();

    const sigset_t previous = keypress::holdEndingSignals();
    const sigset_t held = currentMask();
    keypress::releaseEndingSignals(previous);
    const sigset_t after = currentMask();
    sigprocmask(SIG_SETMASK, &before, nullptr);

    for (size_t i = 0; i < table.size(); ++i) sigaction(table[i].signal, &saved[i], nullptr);
    for (size_t i = 0; i < 4; ++i) sigaction(kFaults[i], &saved[table.size() + i], nullptr);

    for (const Expectation& e : table) {
      const bool callerHeld = e.signal == SIGWINCH || e.signal == SIGUSR2;
      const bool expected =
          callerHeld || (c.disposition == Disposition::kDefault && e.endsOrStops);
      EXPECT_EQ(sigismember(&held, e.signal) == 1, expected) << e.name;
      EXPECT_EQ(sigismember(&after, e.signal), sigismember(&expectedAfter, e.signal))
          << e.name << " after the release";
    }
    for (int fault : kFaults) {
      EXPECT_EQ(sigismember(&held, fault), 0) << "fault signal " << fault;
    }
  }
}

// The end of the trace of a whole chord: every post, then every release.
std::string wholeChordTail(const keypress_test::Action& action) {
  return "(post [^\n]*\n){" + std::to_string(action.posts) + "}(release [^\n]*\n){" +
         std::to_string(action.releases()) + "}$";
}

// The real-time signals between the first and the last add nothing here
// but time.
bool isInnerRealTimeSignal(int signal) {
#if defined(SIGRTMIN)
  return signal > SIGRTMIN && signal < SIGRTMAX;
#else
  (void)signal;
  return false;
#endif
}

// Runs `action` with `signal`, at its default, sent right after its first
// post, tracing every call to standard error; says so if it returns.
void runWithSignalAtFirstPost(int signal, const keypress_test::Action& action) {
  const struct rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  ::signal(signal, SIG_DFL);
  recording::Options options;
  options.traceFd = STDERR_FILENO;
  options.signalNumber = signal;
  options.signalAtPost = 0;
  recording::reset(options);
  std::vector<const char*> argv = {"dulvix-keypress"};
  for (const std::string& word : action.args) argv.push_back(word.c_str());
  keypress::runCommandLine(static_cast<int>(argv.size()), argv.data());
  fprintf(stderr, "the signal never took effect\n");
  _exit(0);
}

// In a child of the test: the signal, at its default, is sent right after
// the first post; the chord still completes, and then the signal ends the
// child. (The stop signals would leave the child stopped; the table above
// shows they are held like the rest.)
TEST(HeldSignals, ASignalSentAtTheFirstPostEndsTheToolOnlyAfterTheWholeChord) {
  for (const Expectation& e : signalTable()) {
    if (!e.endsOrStops || e.stops || isInnerRealTimeSignal(e.signal)) continue;
    for (const keypress_test::Action& action : keypress_test::actions()) {
      SCOPED_TRACE(e.name + " during " + keypress_test::actionText(action));
      EXPECT_EXIT(runWithSignalAtFirstPost(e.signal, action),
          ::testing::KilledBySignal(e.signal), wholeChordTail(action));
    }
  }
}

}  // namespace
