// Any argument vector, run through the tool's entry in-process against the
// recording stand-in, must end in one of the documented outcomes and in
// nothing else. Every run is judged against an outcome worked out here from
// the arguments alone; the first breach is described and the process aborts,
// which libFuzzer reports as a finding.
//
// How an input becomes a run (missing bytes count as zero):
//
//   byte 0   the stand-in's options
//              bit 0     the permission to post is denied
//              bit 1     creating the event source fails
//              bit 2     argument 0 (the program path) is taken from the
//                        input too; with no piece at all, argc is 0
//              bits 4-7  modifiers the user holds, carried by every new
//                        event: shift, ctrl, alt, cmd
//   byte 1   event creations that fail: bit n set, the n-th creation of the
//            run (from 0, keyboard and scroll alike) returns null
//   rest     the arguments, each ended by a NUL byte or by the end of the
//            input; at most six are taken (seven with argument 0), the rest
//            of the input is ignored
//
// So "\0\0paste" is `dulvix-keypress paste`, "\0\0key\0c\0cmd" is
// `dulvix-keypress key c cmd`, and "\x01\0paste" the same paste without the
// permission. The seed corpus beside this file holds the documented cases.
//
// The pauses between posts are not slept: this binary supplies its own
// nanosleep, which records the pause against the stand-in's record and
// returns at once. Standard output and standard error are packet-mode pipes
// during a run, so that each write arrives as its own packet and can be
// counted.

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "cli/usage.h"
#include "recording_checks.h"
#include "recording_platform.h"
#include "synth/key_map.h"
#include "test_vocabulary.h"

extern "C" void __sanitizer_set_report_fd(void* fd);

namespace {

// ---------------------------------------------------------------------------
// Pauses, recorded instead of slept.

struct Pause {
  size_t callsBefore;  // platform calls recorded when the pause began
  int64_t ns;
};

constexpr size_t kMaxPauses = 64;
Pause gPauses[kMaxPauses];
size_t gPauseCount = 0;
bool gRecordingPauses = false;
pthread_t gRunThread;

}  // namespace

// The tool's pauses end up here; so may libFuzzer's own threads, which get a
// real sleep.
extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining) {
  if (gRecordingPauses && pthread_equal(pthread_self(), gRunThread)) {
    if (gPauseCount < kMaxPauses) {
      gPauses[gPauseCount++] = {recording::callCount(),
                                int64_t{request->tv_sec} * 1000000000 + request->tv_nsec};
    }
    if (remaining != nullptr) *remaining = {0, 0};
    return 0;
  }
  const int error = clock_nanosleep(CLOCK_MONOTONIC, 0, request, remaining);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return 0;
}

namespace {

using keypress_test::kAlt;
using keypress_test::kCmd;
using keypress_test::kCtrl;
using keypress_test::kMinPauseNs;
using keypress_test::kPasteChord;
using keypress_test::kShift;
using keypress_test::ownershipBreach;
using keypress_test::pasteFlags;
using keypress_test::quoted;
using keypress_test::recordedCalls;
using keypress_test::refusalLine;
using keypress_test::Transition;

// ---------------------------------------------------------------------------
// The standard streams of a run.

int gReportFd = -1;  // the fuzzer's own standard error, for breaches
int gSavedOut = -1;
int gSavedErr = -1;
int gOutPipe[2] = {-1, -1};
int gErrPipe[2] = {-1, -1};

void openPacketPipe(int ends[2]) {
  if (pipe2(ends, O_DIRECT | O_CLOEXEC) != 0) abort();
  // Room for far more than any run may write: a run that filled the pipe
  // would block on it for ever.
  if (fcntl(ends[1], F_SETPIPE_SZ, 1 << 20) < 0) abort();
  if (fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) abort();
}

// Each write the run made, in order. A write of more than one page arrives
// as several packets, all full but the last; they are joined again.
std::vector<std::string> drainWrites(int readEnd) {
  std::vector<std::string> writes;
  bool continued = false;
  char packet[PIPE_BUF];
  for (;;) {
    const ssize_t got = read(readEnd, packet, sizeof packet);
    if (got <= 0) break;
    if (continued) {
      writes.back().append(packet, static_cast<size_t>(got));
    } else {
      writes.emplace_back(packet, static_cast<size_t>(got));
    }
    continued = got == static_cast<ssize_t>(sizeof packet);
  }
  return writes;
}

// ---------------------------------------------------------------------------
// The input.

struct Input {
  recording::Options options;
  bool programPathGiven = false;
  std::vector<std::string> pieces;  // argument 0 first when given
};

Input decode(const uint8_t* data, size_t size) {
  Input input;
  const uint8_t optionBits = size > 0 ? data[0] : 0;
  input.options.permissionGranted = (optionBits & 0x01) == 0;
  input.options.failSource = (optionBits & 0x02) != 0;
  input.programPathGiven = (optionBits & 0x04) != 0;
  const CGEventFlags held[] = {kShift, kCtrl, kAlt, kCmd};
  for (int bit = 0; bit < 4; ++bit) {
    if (optionBits >> (4 + bit) & 1) input.options.heldModifierFlags |= held[bit];
  }
  input.options.failedEventCreations = size > 1 ? data[1] : 0;

  const size_t most = input.programPathGiven ? 7 : 6;
  size_t at = size > 2 ? 2 : size;
  while (at < size && input.pieces.size() < most) {
    const void* nul = memchr(data + at, 0, size - at);
    const size_t end = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
    input.pieces.emplace_back(reinterpret_cast<const char*>(data + at), end - at);
    at = end + 1;
  }
  return input;
}

// ---------------------------------------------------------------------------
// What the documentation says the run must do, worked out from the input.

const std::string kUsage = std::string(keypress::kUsageText) + "\n";

enum class Action { kWrongShape, kPaste, kKey, kScroll };

// The modifier mask of a list: split at commas, each piece compared whole.
CGEventFlags modifierMask(const std::string& list) {
  CGEventFlags mask = 0;
  std::string copy = list;
  char* state = nullptr;
  for (char* piece = strtok_r(copy.data(), ",", &state); piece != nullptr;
       piece = strtok_r(nullptr, ",", &state)) {
    if (strcmp(piece, "cmd") == 0) mask |= kCmd;
    if (strcmp(piece, "ctrl") == 0) mask |= kCtrl;
    if (strcmp(piece, "alt") == 0) mask |= kAlt;
    if (strcmp(piece, "shift") == 0) mask |= kShift;
  }
  return mask;
}

// A whole base-10 number that fits 32 bits, as strtol reads one.
std::optional<int32_t> wholeNumber(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const long long value = strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || errno == ERANGE) return std::nullopt;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

// ---------------------------------------------------------------------------
// Judging a run.

struct Run {
  const Input* input;
  int status;
  std::vector<std::string> outWrites;
  std::vector<std::string> errWrites;
  std::vector<recording::Call> calls;
};

[[noreturn]] void breach(const Run& run, const std::string& what) {
  std::string text = "\n== breach: " + what + "\n   argv:";
  if (!run.input->programPathGiven) text += " (dulvix-keypress)";
  for (const std::string& piece : run.input->pieces) text += " " + quoted(piece);
  const recording::Options& o = run.input->options;
  char options[160];
  snprintf(options, sizeof options,
           "\n   permission %s, source %s, failed creations %#x, held flags %#llx\n",
           o.permissionGranted ? "granted" : "denied", o.failSource ? "fails" : "created",
           o.failedEventCreations, static_cast<unsigned long long>(o.heldModifierFlags));
  text += options;
  text += "   status " + std::to_string(run.status) + "; " +
          std::to_string(run.errWrites.size()) + " write(s) to standard error:";
  for (const std::string& w : run.errWrites) text += " " + quoted(w.substr(0, 200));
  text += "\n   calls:";
  for (const recording::Call& c : run.calls) {
    text += std::string(" ") + recording::callKindName(c.kind) + "#" + std::to_string(c.objectId);
  }
  text += "\n";
  if (write(gReportFd, text.data(), text.size()) < 0) {
    // Nothing better to do: the abort still reports the finding.
  }
  abort();
}

void expect(const Run& run, bool holds, const std::string& what) {
  if (!holds) breach(run, what);
}

// The run ended with `status` and wrote exactly `message` (nothing when
// empty) to standard error in one write.
void expectOutcome(const Run& run, int status, const std::string& message) {
  expect(run, run.status == status, "status " + std::to_string(status) + " expected");
  if (message.empty()) {
    expect(run, run.errWrites.empty(), "standard error written on a silent outcome");
  } else {
    expect(run, run.errWrites.size() == 1 && run.errWrites[0] == message,
           "expected one write of " + quoted(message.substr(0, 200)));
  }
}

// What a line shows of a name, read back: "\\" is a backslash, "\n",
// "\t" and "\r" are themselves, "\xNN" is the byte NN; every other byte
// stands for itself. Nothing when the text is no such rendering.
std::optional<std::string> unescaped(const std::string& shown) {
  std::string name;
  for (size_t at = 0; at < shown.size(); ++at) {
    const char c = shown[at];
    if (c != '\\') {
      name += c;
      continue;
    }
    if (++at == shown.size()) return std::nullopt;
    const char kind = shown[at];
    if (kind == '\\' || kind == 'n' || kind == 't' || kind == 'r') {
      name += kind == 'n' ? '\n' : kind == 't' ? '\t' : kind == 'r' ? '\r' : '\\';
    } else if (kind == 'x' && at + 2 < shown.size() && isxdigit(static_cast<unsigned char>(shown[at + 1])) &&
               isxdigit(static_cast<unsigned char>(shown[at + 2]))) {
      name += static_cast<char>(std::stoi(shown.substr(at + 1, 2), nullptr, 16));
      at += 2;
    } else {
      return std::nullopt;
    }
  }
  return name;
}

// The run refused the unknown key `name` in one harmless line: status 2, one
// write of at most 512 bytes, "unknown key: " and the name escaped so that
// no control byte and no second line gets through, cut with "..." only when
// the whole name would not fit; read back, it gives the name (or, cut, the
// name's start).
void expectUnknownKeyLine(const Run& run, const std::string& name) {
  const std::string prefix = "unknown key: ";
  expect(run, run.status == 2, "status 2 expected for an unknown key");
  expect(run, run.errWrites.size() == 1, "one write expected for an unknown key");
  const std::string& line = run.errWrites[0];
  expect(run, line.size() <= 512, "the line is longer than 512 bytes");
  expect(run, line.compare(0, prefix.size(), prefix) == 0 && line.back() == '\n',
         "the line is not \"unknown key: ...\" and a newline");
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    expect(run, byte >= 0x20 && byte != 0x7f, "a control byte in the line");
  }
  // Nor a bidirectional control (U+061C, U+200E, U+200F, U+202A..U+202E,
  // U+2066..U+2069), which would reorder the line on a terminal.
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(line[k]); };
    const bool alm = at(i) == 0xd8 && at(i + 1) == 0x9c;
    const bool general = i + 2 < line.size() && at(i) == 0xe2 &&
                         ((at(i + 1) == 0x80 && (at(i + 2) == 0x8e || at(i + 2) == 0x8f ||
                                                 (at(i + 2) >= 0xaa && at(i + 2) <= 0xae))) ||
                          (at(i + 1) == 0x81 && at(i + 2) >= 0xa6 && at(i + 2) <= 0xa9));
    expect(run, !alm && !general, "a bidirectional control in the line");
  }
  std::string shown = line.substr(prefix.size(), line.size() - prefix.size() - 1);
  // A cut leaves less room unused than one escape takes (4 bytes).
  const bool cut = line.size() > 500 && shown.size() >= 3 &&
                   shown.compare(shown.size() - 3, 3, "...") == 0;
  if (cut) shown.resize(shown.size() - 3);
  const std::optional<std::string> readBack = unescaped(shown);
  expect(run, readBack.has_value(), "the name is not shown as an escaped rendering");
  expect(run, cut ? name.compare(0, readBack->size(), *readBack) == 0 : *readBack == name,
         cut ? "the cut name is not the name's start" : "the name shown is not the name");
}

// The source was asked for with the combined session state; the events
// were made from it.
void expectCreations(const Run& run) {
  const auto sources = recordedCalls(recording::CallKind::kSourceCreate);
  expect(run, sources.size() == 1, "one event source expected");
  expect(run, sources[0].sourceState == kCGEventSourceStateCombinedSessionState,
         "the source must start from the combined session state");
  for (const recording::Call& c : run.calls) {
    if (c.kind == recording::CallKind::kKeyboardEventCreate ||
        c.kind == recording::CallKind::kScrollEventCreate) {
      expect(run, c.sourceId == sources[0].objectId, "an event not made from the source");
    }
  }
}

// The posts, each as expected, and the pauses: at least kMinPauseNs between
// two consecutive posts, and none anywhere else.
void expectPostsAndPauses(const Run& run, const std::vector<Transition>& keys,
                          const std::vector<CGEventFlags>& flags,
                          const std::vector<bool>& flagsSet) {
  std::vector<size_t> postAt;  // index of each post in the record
  for (size_t i = 0; i < run.calls.size(); ++i) {
    if (run.calls[i].kind == recording::CallKind::kPost) postAt.push_back(i);
  }
  const size_t expected = keys.empty() ? 1 : keys.size();  // a scroll: one event
  expect(run, postAt.size() == expected, std::to_string(expected) + " post(s) expected");
  for (size_t p = 0; p < postAt.size(); ++p) {
    const recording::Call& post = run.calls[postAt[p]];
    const std::string which = "post " + std::to_string(p + 1) + ": ";
    expect(run, post.tap == kCGHIDEventTap, which + "not at the HID event tap");
    if (keys.empty()) {
      expect(run, post.objectKind == recording::ObjectKind::kScrollEvent, which + "not a scroll");
      continue;
    }
    expect(run,
           post.objectKind == recording::ObjectKind::kKeyboardEvent &&
               post.keyCode == keys[p].keyCode && post.keyDown == keys[p].keyDown,
           which + "wrong key or transition");
    expect(run, post.flags == flags[p] && post.flagsSetByCaller == flagsSet[p],
           which + "wrong flags");
  }
  for (size_t k = 0; k < gPauseCount; ++k) {
    const size_t at = gPauses[k].callsBefore;
    bool between = false;
    for (size_t p = 1; p < postAt.size(); ++p) between = between || (at > postAt[p - 1] && at <= postAt[p]);
    expect(run, between, "a pause that is not between two posts");
  }
  for (size_t p = 1; p < postAt.size(); ++p) {
    int64_t paused = 0;
    for (size_t k = 0; k < gPauseCount; ++k) {
      if (gPauses[k].callsBefore > postAt[p - 1] && gPauses[k].callsBefore <= postAt[p]) {
        paused += gPauses[k].ns;
      }
    }
    expect(run, paused >= kMinPauseNs,
           "less than the pause between posts " + std::to_string(p) + " and " +
               std::to_string(p + 1));
  }
}

void expectNothingPosted(const Run& run) {
  expect(run, recordedCalls(recording::CallKind::kPost).empty(), "posted on a failed run");
  expect(run, gPauseCount == 0, "paused on a run that posted nothing");
}

// Creation failed somewhere: everything created was released, nothing posted.
bool anyFails(uint32_t failed, size_t creations) {
  return (failed & ((uint32_t{1} << creations) - 1)) != 0;
}

void judge(const Run& run) {
  const Input& input = *run.input;
  const recording::Options& options = input.options;

  // Whatever the input: one of the three statuses, nothing on standard
  // output, at most one write to standard error and that a whole line.
  expect(run, run.status >= 0 && run.status <= 2, "a status other than 0, 1 or 2");
  expect(run, run.outWrites.empty(), "standard output written");
  expect(run, run.errWrites.size() <= 1, "more than one write to standard error");
  expect(run, run.errWrites.empty() || run.errWrites[0].back() == '\n',
         "a message that does not end its line");
  const std::string ownership = ownershipBreach();
  expect(run, ownership.empty(), "ownership: " + ownership);

  std::vector<std::string> args(input.pieces.begin() + (input.programPathGiven && !input.pieces.empty() ? 1 : 0),
                                input.pieces.end());
  const size_t count = args.size();
  Action action = Action::kWrongShape;
  if (count == 1 && args[0] == "paste") action = Action::kPaste;
  if ((count == 2 || count == 3) && args[0] == "key") action = Action::kKey;
  if (count == 3 && args[0] == "scroll") action = Action::kScroll;

  if (action == Action::kWrongShape) {
    expectOutcome(run, 2, kUsage);
    expect(run, run.calls.empty(), "the platform was called for a wrong shape");
    return;
  }
  expect(run, !run.calls.empty() && run.calls[0].kind == recording::CallKind::kPreflight,
         "the permission was not asked first");
  expect(run, recordedCalls(recording::CallKind::kPreflight).size() == 1,
         "the permission was asked more than once");
  if (!options.permissionGranted) {
    expectOutcome(run, 1, refusalLine());
    expect(run, run.calls.size() == 1, "the platform was called past a refused permission");
    return;
  }

  // What the action must post, or where it must stop; status 2 past the
  // gate leaves the permission query the only call.
  std::vector<Transition> keys;
  std::vector<CGEventFlags> flags;
  std::vector<bool> flagsSet;
  size_t creations = 0;
  const char* creationMessage = "";
  if (action == Action::kPaste) {
    keys.assign(std::begin(kPasteChord), std::end(kPasteChord));
    for (size_t post = 0; post < keys.size(); ++post) {
      flags.push_back(pasteFlags(post, options.heldModifierFlags));
      flagsSet.push_back(post < 3);
    }
    creations = 4;
    creationMessage = "cannot create paste shortcut\n";
  } else if (action == Action::kKey) {
    // Which names exist is the key table's business (its own tests hold it
    // to the documentation); here the run must act on the table's answer.
    const std::optional<CGKeyCode> code = keypress::findKeyCode(args[1]);
    if (!code) {
      expectUnknownKeyLine(run, args[1]);
      expect(run, run.calls.size() == 1, "the platform was called for an unknown key");
      return;
    }
    const CGEventFlags mask = modifierMask(count == 3 ? args[2] : "");
    keys = {{*code, true}, {*code, false}};
    flags = {mask, mask};
    flagsSet = {true, true};
    creations = 2;
    creationMessage = "cannot create key event\n";
  } else {
    const std::optional<int32_t> dx = wholeNumber(args[1]);
    const std::optional<int32_t> dy = wholeNumber(args[2]);
    if (!dx || !dy) {
      expectOutcome(run, 2, "scroll requires integer dx and dy\n");
      expect(run, run.calls.size() == 1, "the platform was called for bad amounts");
      return;
    }
    const auto scrolls = recordedCalls(recording::CallKind::kScrollEventCreate);
    for (const recording::Call& c : scrolls) {
      expect(run,
             c.scrollUnit == kCGScrollEventUnitLine && c.wheelCount == 2 &&
                 c.verticalLines == *dy && c.horizontalLines == *dx,
             "a scroll event other than dy lines vertically, dx horizontally");
    }
    creations = 1;
    creationMessage = "cannot create scroll event\n";
  }

  if (options.failSource) {
    expectOutcome(run, 1, "");
    expect(run, run.calls.size() == 2 && run.calls[1].kind == recording::CallKind::kSourceCreate,
           "the run went on without a source");
    return;
  }
  expectCreations(run);
  if (anyFails(options.failedEventCreations, creations)) {
    expectOutcome(run, 1, creationMessage);
    expectNothingPosted(run);
    return;
  }
  expectOutcome(run, 0, "");
  expectPostsAndPauses(run, keys, flags, flagsSet);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Before libFuzzer may point descriptor 2 elsewhere: breaches and the
  // sanitizers' reports go to the fuzzer's standard error, never into the
  // pipes a run writes to.
  gReportFd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(gReportFd)));
  openPacketPipe(gOutPipe);
  openPacketPipe(gErrPipe);
  gRunThread = pthread_self();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Input input = decode(data, size);
  std::vector<const char*> argv;
  if (!input.programPathGiven) argv.push_back("dulvix-keypress");
  for (const std::string& piece : input.pieces) argv.push_back(piece.c_str());
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);

  recording::reset(input.options);
  gPauseCount = 0;
  if (gSavedOut < 0) {
    gSavedOut = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 10);
    gSavedErr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
  }
  dup2(gOutPipe[1], STDOUT_FILENO);
  dup2(gErrPipe[1], STDERR_FILENO);
  gRecordingPauses = true;
  const keypress::ExitStatus status = keypress::runCommandLine(argc, argv.data());
  gRecordingPauses = false;
  dup2(gSavedOut, STDOUT_FILENO);
  dup2(gSavedErr, STDERR_FILENO);

  Run run;
  run.input = &input;
  run.status = static_cast<int>(status);
  run.outWrites = drainWrites(gOutPipe[0]);
  run.errWrites = drainWrites(gErrPipe[0]);
  run.calls = recordedCalls();
  judge(run);
  return 0;
}
