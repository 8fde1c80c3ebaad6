// A stand-in for the platform's event services that records every call, in
// order and with its arguments, and fails on request. Tests read the record
// in-process; the process-level stand-in (keypress-recorded) also writes each
// call as a line to a trace descriptor as it happens.
//
// It polices ownership as the real platform would punish it: releasing an
// object twice, using it after release, or handing in something it never
// created is recorded as a problem; objects never released are counted.
// The keyboard layout calls answer from a layout given as data
// (recording_layouts.h): the input source is owned by the caller, its key
// translation data is not (releasing it, or reading it once its input
// source is released, is a problem), and UCKeyTranslate is held to its
// contract (a dead-key state of 0 before each key, the keyboard type
// LMGetKbdType gave).
//
// Like a real backend's display connection, the permission query opens a
// descriptor of the platform's own (one end of a socket pair) and keeps it
// until the next reset() or the end of the process. Nothing of the tool may
// ever be written there: any byte that lands on either end is a problem too
// (a message written to standard error when descriptor 2 was closed before
// the run and the connection took its number).
//
// Plain arrays, no allocation: the same file serves a binary that must start
// as lightly as the shipped tool.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/event_services.h"
#include "recording_layouts.h"

namespace recording {

enum class CallKind : uint8_t {
  kPreflight,
  kSourceCreate,
  kKeyboardEventCreate,
  kScrollEventCreate,
  kSetFlags,
  kPost,
  kRelease,
  kInputSourceCopy,
  kInputSourceProperty,
  kDataBytes,
  kKeyboardType,
  kKeyTranslate,
};

enum class ObjectKind : uint8_t {
  kNone,
  kSource,
  kKeyboardEvent,
  kScrollEvent,
  kInputSource,
  kKeyTranslationData,  // owned by its input source
};

// The keyboard type LMGetKbdType answers.
constexpr UInt8 kKeyboardTypeAnswered = 40;

struct Call {
  CallKind kind;
  // The object created (0 when creation failed), flagged, posted or
  // released. Ids count from 1 in order of creation.
  int objectId;
  ObjectKind objectKind;
  int sourceId;  // creations: the source the event was made from
  CGEventSourceStateID sourceState;
  CGKeyCode keyCode;
  bool keyDown;
  CGScrollEventUnit scrollUnit;
  uint32_t wheelCount;
  int32_t verticalLines;    // first wheel
  int32_t horizontalLines;  // second wheel
  // Set-flags: the mask set. Post: the flags the event carries when posted.
  CGEventFlags flags;
  // Post: whether the caller set the event's flags after creating it.
  bool flagsSetByCaller;
  CGEventTapLocation tap;
  bool granted;              // preflight: the answer given
  int64_t monotonicNs;       // post: CLOCK_MONOTONIC at the moment of posting
  // Input source property: the input source asked, and whether the key was
  // kTISPropertyUnicodeKeyLayoutData (objectId: the data, 0 when null).
  int inputSourceId;
  bool askedForKeyTranslation;
  // Key translation (objectId: the data read, 0 when not ours; keyCode: the
  // key translated): what was asked, and what was answered.
  UInt16 keyAction;
  UInt32 modifierKeyState;
  UInt32 keyboardType;  // keyboard type: the one answered
  OptionBits translateOptions;
  UInt32 deadKeyStateBefore;
  UniCharCount maxLength;
  UniCharCount typedLength;
  UniChar typed;  // the first unit typed, when any
  OSStatus status;
};

struct Options {
  bool permissionGranted = true;
  bool failSource = false;
  // Bit n set: the n-th event creation of the run (counting from 0, keyboard
  // and scroll alike) returns null.
  uint32_t failedEventCreations = 0;
  // The flags a new event carries, as if the user held these modifiers.
  CGEventFlags heldModifierFlags = 0;
  // When not negative, every call is also written to this descriptor as one
  // line of text, at once.
  int traceFd = -1;
  // When not 0, this signal is sent to the process itself (kill, as another
  // process would) right after the post numbered `signalAtPost` (counting
  // from 0) is recorded: the worst moment for a chord to be cut.
  int signalNumber = 0;
  uint32_t signalAtPost = 0;
  // When not negative, the run fails, as a display that stops answering
  // mid-chord, right after the post numbered this (counting from 0): once
  // the source is released, the platform gives kRunFailureLine as the reason.
  int32_t failRunAfterPost = -1;
  // When not negative, the run waits right after the post numbered this
  // (counting from 0) until standard input gives a byte or its end: a test
  // holds the run there, mid-chord, for as long as it needs.
  int32_t waitAfterPost = -1;
  // What TISCopyCurrentASCIICapableKeyboardLayoutInputSource reports: null
  // for none.
  const KeyboardLayout* asciiCapableLayout = &kUsLayout;
};

// What the stand-in says of a run that failed mid-way.
constexpr char kRunFailureLine[] =
    "cannot post events: the recording platform stopped answering";

// Forgets everything recorded and applies `options`.
void reset(const Options& options);

// Configures from the environment on the first platform call of a process
// that was not reset() first: KEYPRESS_RECORDING_PERMISSION=denied,
// KEYPRESS_RECORDING_FAIL_SOURCE=1, KEYPRESS_RECORDING_FAIL_EVENTS=<mask>,
// KEYPRESS_RECORDING_HELD_FLAGS=<mask>, KEYPRESS_RECORDING_TRACE_FD=<fd>,
// KEYPRESS_RECORDING_SIGNAL=<number>, KEYPRESS_RECORDING_SIGNAL_AT_POST=<n>,
// KEYPRESS_RECORDING_FAIL_RUN_AFTER_POST=<n>,
// KEYPRESS_RECORDING_WAIT_AFTER_POST=<n>,
// KEYPRESS_RECORDING_LAYOUT=<name> (layoutNamed's, or none; us when unset)
// (numbers in C notation: 0x.. for hexadecimal). Such a process also checks
// the platform's descriptor once more as it exits, and traces what it finds.
void configureFromEnvironment();

// kRunFailureLine once a run that failed has released its source, else null:
// what the platform answers when the tool asks why its run failed.
const char* runFailure();

size_t callCount();
const Call& call(size_t index);

// Problems seen so far, one text each ("object 3 released twice", "12 bytes
// written onto the platform's connection"). Asking reads the platform's
// descriptor first, so bytes written there before are counted.
size_t problemCount();
const char* problem(size_t index);

// Objects created, owned by the caller, and not (yet) released.
int liveObjectCount();

const char* callKindName(CallKind kind);

}  // namespace recording
