// Keyboard layouts as data, for the recording stand-in's layout calls: what
// each key code types in the normal state and while Command is held, as a
// layout's key translation data would say. The layouts the suite runs
// against are here, each by name.
#pragma once

namespace recording {

struct KeyboardLayout {
  const char* name;
  // False: the input source has no key translation data (the property the
  // lookup asks for is null).
  bool hasKeyTranslation;
  // Indexed by key code: the one UTF-16 unit the key types, in each state.
  // Keys past the end of the text type nothing.
  const char16_t* normal;
  const char16_t* command;
  // The units among those that are dead keys: typed only with the no-dead-
  // keys option, otherwise they leave a state waiting for the next key.
  const char16_t* deadKeys;
};

// The ASCII-capable layouts the system may report.
extern const KeyboardLayout kUsLayout;
extern const KeyboardLayout kDvorakLayout;
extern const KeyboardLayout kDvorakWithDeadKeysLayout;  // accents before V
extern const KeyboardLayout kColemakDhLayout;
extern const KeyboardLayout kAzertyLayout;
// Dvorak, and QWERTY while Command is held.
extern const KeyboardLayout kDvorakQwertyCommandLayout;
// Cyrillic in both states: no key types "v".
extern const KeyboardLayout kRussianLayout;
// US, but without key translation data.
extern const KeyboardLayout kNoKeyTranslationLayout;

// The layout of that name ("us", "dvorak", "dvorak-dead-keys", "colemak-dh",
// "azerty", "dvorak-qwerty-command", "russian", "no-key-translation"), or
// null.
const KeyboardLayout* layoutNamed(const char* name);

}  // namespace recording
