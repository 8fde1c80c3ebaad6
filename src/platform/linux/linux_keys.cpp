/*
 * Builds, at compile time, the table that ties each virtual key code to its evdev code, keysyms
 * and XKB key name, and answers lookups in it. Three small constructors fill the rows: the
 * one-level and modifier forms are both built on the two-level form, which copies the names into
 * the row's own arrays. Nothing here changes at run time, so lookups need no set-up and keep no
 * state. The header has to come first: its extern declaration is what gives the constexpr table
 * external linkage, so that other files can link to it.
 */
#include "platform/linux/linux_keys.h"

#include <X11/keysym.h>
#include <linux/input-event-codes.h>

namespace keypress {
namespace {

// A keysym by its value and its XKB name, from one spelling.
#define KEYSYM(name) XK_##name, #name

// `text` copied into a table's array, NUL-padded. The table is built at
// compile time, so a text too long for its array is a write past its end
// there: an error, not a cut name.
template <size_t N>
constexpr void copyName(char (&to)[N], const char* text) {
  size_t i = 0;
  // Stops at the first NUL and leaves `i` there for the padding loop. "asciicircum" fills places 0
  // to 10 of a twelve-character array, and the padding writes place 11; an empty text is all
  // padding.
  for (; text[i] != '\0'; ++i) to[i] = text[i];
  for (; i < N; ++i) to[i] = '\0';
}

// The parameters follow KEYSYM, which expands to two arguments, value then name, so a row with two
// KEYSYMs supplies four. `xkbName` is a reference to exactly five characters: a literal of any
// other length does not compile, which is why short names spell out their NULs ("TAB\0" is three
// letters, one written NUL and the implied one).
constexpr LinuxKey twoLevel(CGKeyCode virtualKey, uint16_t evdevCode,
                            uint32_t keysym, const char* keysymName,
                            uint32_t shifted, const char* shiftedName,
                            const char (&xkbName)[5]) {
  // Positional, so the order has to match the fields of LinuxKey: a field added or moved there
  // shifts what these values land in. Every row starts without a modifier; modifierKey sets it
  // afterwards.
  LinuxKey key = {virtualKey, evdevCode, kNoLinuxModifier, keysym, shifted,
                  {}, {}, {}};
  copyName(key.keysymName, keysymName);
  copyName(key.shiftedKeysymName, shiftedName);
  copyName(key.xkbName, xkbName);
  return key;
}

// A key that types the same with or without Shift: its shifted keysym is 0 and the shifted name
// all NULs, which is how a reader of the table tells it from a two-level key.
constexpr LinuxKey oneLevel(CGKeyCode virtualKey, uint16_t evdevCode,
                            uint32_t keysym, const char* keysymName,
                            const char (&xkbName)[5]) {
  return twoLevel(virtualKey, evdevCode, keysym, keysymName, 0, "", xkbName);
}

// The modifier recorded here lets postKeyWithModifierKeys leave out a flag's modifier when the key
// being pressed is that modifier itself: key 55 posted with the Command flag wants Control, is
// Control, and so is pressed once.
constexpr LinuxKey modifierKey(CGKeyCode virtualKey, uint16_t evdevCode,
                               LinuxModifier modifier, uint32_t keysym,
                               const char* keysymName,
                               const char (&xkbName)[5]) {
  LinuxKey key = oneLevel(virtualKey, evdevCode, keysym, keysymName, xkbName);
  key.modifier = modifier;
  return key;
}

}  // namespace

// By position on an ANSI keyboard: the key the platform calls "delete" is
// BackSpace, its "forward delete" is Delete. XKB key names shorter than
// four characters are padded with NULs.
constexpr std::array<LinuxKey, 77> kLinuxKeys = {{
    twoLevel(0, KEY_A, KEYSYM(a), KEYSYM(A), "AC01"),
    twoLevel(1, KEY_S, KEYSYM(s), KEYSYM(S), "AC02"),
    twoLevel(2, KEY_D, KEYSYM(d), KEYSYM(D), "AC03"),
    twoLevel(3, KEY_F, KEYSYM(f), KEYSYM(F), "AC04"),
    twoLevel(4, KEY_H, KEYSYM(h), KEYSYM(H), "AC06"),
    twoLevel(5, KEY_G, KEYSYM(g), KEYSYM(G), "AC05"),
    twoLevel(6, KEY_Z, KEYSYM(z), KEYSYM(Z), "AB01"),
    twoLevel(7, KEY_X, KEYSYM(x), KEYSYM(X), "AB02"),
    twoLevel(8, KEY_C, KEYSYM(c), KEYSYM(C), "AB03"),
    twoLevel(9, KEY_V, KEYSYM(v), KEYSYM(V), "AB04"),
    twoLevel(11, KEY_B, KEYSYM(b), KEYSYM(B), "AB05"),
    twoLevel(12, KEY_Q, KEYSYM(q), KEYSYM(Q), "AD01"),
    twoLevel(13, KEY_W, KEYSYM(w), KEYSYM(W), "AD02"),
    twoLevel(14, KEY_E, KEYSYM(e), KEYSYM(E), "AD03"),
    twoLevel(15, KEY_R, KEYSYM(r), KEYSYM(R), "AD04"),
    twoLevel(16, KEY_Y, KEYSYM(y), KEYSYM(Y), "AD06"),
    twoLevel(17, KEY_T, KEYSYM(t), KEYSYM(T), "AD05"),
    twoLevel(18, KEY_1, KEYSYM(1), KEYSYM(exclam), "AE01"),
    twoLevel(19, KEY_2, KEYSYM(2), KEYSYM(at), "AE02"),
    twoLevel(20, KEY_3, KEYSYM(3), KEYSYM(numbersign), "AE03"),
    twoLevel(21, KEY_4, KEYSYM(4), KEYSYM(dollar), "AE04"),
    twoLevel(22, KEY_6, KEYSYM(6), KEYSYM(asciicircum), "AE06"),
    twoLevel(23, KEY_5, KEYSYM(5), KEYSYM(percent), "AE05"),
    twoLevel(24, KEY_EQUAL, KEYSYM(equal), KEYSYM(plus), "AE12"),
    twoLevel(25, KEY_9, KEYSYM(9), KEYSYM(parenleft), "AE09"),
    twoLevel(26, KEY_7, KEYSYM(7), KEYSYM(ampersand), "AE07"),
    twoLevel(27, KEY_MINUS, KEYSYM(minus), KEYSYM(underscore), "AE11"),
    twoLevel(28, KEY_8, KEYSYM(8), KEYSYM(asterisk), "AE08"),
    twoLevel(29, KEY_0, KEYSYM(0), KEYSYM(parenright), "AE10"),
    twoLevel(31, KEY_O, KEYSYM(o), KEYSYM(O), "AD09"),
    twoLevel(32, KEY_U, KEYSYM(u), KEYSYM(U), "AD07"),
    twoLevel(33, KEY_LEFTBRACE, KEYSYM(bracketleft), KEYSYM(braceleft), "AD11"),
    twoLevel(34, KEY_I, KEYSYM(i), KEYSYM(I), "AD08"),
    twoLevel(35, KEY_P, KEYSYM(p), KEYSYM(P), "AD10"),
    oneLevel(36, KEY_ENTER, KEYSYM(Return), "RTRN"),
    twoLevel(37, KEY_L, KEYSYM(l), KEYSYM(L), "AC09"),
    twoLevel(38, KEY_J, KEYSYM(j), KEYSYM(J), "AC07"),
    twoLevel(39, KEY_APOSTROPHE, KEYSYM(apostrophe), KEYSYM(quotedbl), "AC11"),
    twoLevel(40, KEY_K, KEYSYM(k), KEYSYM(K), "AC08"),
    twoLevel(41, KEY_SEMICOLON, KEYSYM(semicolon), KEYSYM(colon), "AC10"),
    twoLevel(42, KEY_BACKSLASH, KEYSYM(backslash), KEYSYM(bar), "BKSL"),
    twoLevel(43, KEY_COMMA, KEYSYM(comma), KEYSYM(less), "AB08"),
    twoLevel(44, KEY_SLASH, KEYSYM(slash), KEYSYM(question), "AB10"),
    twoLevel(45, KEY_N, KEYSYM(n), KEYSYM(N), "AB06"),
    twoLevel(46, KEY_M, KEYSYM(m), KEYSYM(M), "AB07"),
    twoLevel(47, KEY_DOT, KEYSYM(period), KEYSYM(greater), "AB09"),
    oneLevel(48, KEY_TAB, KEYSYM(Tab), "TAB\0"),
    oneLevel(49, KEY_SPACE, KEYSYM(space), "SPCE"),
    twoLevel(50, KEY_GRAVE, KEYSYM(grave), KEYSYM(asciitilde), "TLDE"),
    oneLevel(51, KEY_BACKSPACE, KEYSYM(BackSpace), "BKSP"),
    oneLevel(53, KEY_ESC, KEYSYM(Escape), "ESC\0"),
    modifierKey(55, KEY_LEFTCTRL, kLinuxControl, KEYSYM(Control_L), "LCTL"),
    modifierKey(56, KEY_LEFTSHIFT, kLinuxShift, KEYSYM(Shift_L), "LFSH"),
    modifierKey(58, KEY_LEFTALT, kLinuxAlt, KEYSYM(Alt_L), "LALT"),
    modifierKey(59, KEY_LEFTCTRL, kLinuxControl, KEYSYM(Control_L), "LCTL"),
    oneLevel(76, KEY_KPENTER, KEYSYM(KP_Enter), "KPEN"),
    oneLevel(96, KEY_F5, KEYSYM(F5), "FK05"),
    oneLevel(97, KEY_F6, KEYSYM(F6), "FK06"),
    oneLevel(98, KEY_F7, KEYSYM(F7), "FK07"),
    oneLevel(99, KEY_F3, KEYSYM(F3), "FK03"),
    oneLevel(100, KEY_F8, KEYSYM(F8), "FK08"),
    oneLevel(101, KEY_F9, KEYSYM(F9), "FK09"),
    oneLevel(103, KEY_F11, KEYSYM(F11), "FK11"),
    oneLevel(109, KEY_F10, KEYSYM(F10), "FK10"),
    oneLevel(111, KEY_F12, KEYSYM(F12), "FK12"),
    oneLevel(115, KEY_HOME, KEYSYM(Home), "HOME"),
    oneLevel(116, KEY_PAGEUP, KEYSYM(Prior), "PGUP"),
    oneLevel(117, KEY_DELETE, KEYSYM(Delete), "DELE"),
    oneLevel(118, KEY_F4, KEYSYM(F4), "FK04"),
    oneLevel(119, KEY_END, KEYSYM(End), "END\0"),
    oneLevel(120, KEY_F2, KEYSYM(F2), "FK02"),
    oneLevel(121, KEY_PAGEDOWN, KEYSYM(Next), "PGDN"),
    oneLevel(122, KEY_F1, KEYSYM(F1), "FK01"),
    oneLevel(123, KEY_LEFT, KEYSYM(Left), "LEFT"),
    oneLevel(124, KEY_RIGHT, KEYSYM(Right), "RGHT"),
    oneLevel(125, KEY_DOWN, KEYSYM(Down), "DOWN"),
    oneLevel(126, KEY_UP, KEYSYM(Up), "UP\0\0"),
}};

#undef KEYSYM

// Asked at every event made and posted: the rows are in order of virtual
// key code, so a binary search.
const LinuxKey* findLinuxKey(CGKeyCode virtualKey) {
  // The search narrows the half-open range from `low` to `high` down to the first row whose code
  // is not below `virtualKey`. Rows before `low` are all smaller, rows from `high` on are not.
  size_t low = 0;
  size_t high = kLinuxKeys.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (kLinuxKeys[middle].virtualKey < virtualKey) {
      // Past `middle`, not at it: with one row left, `middle` equals `low`, and the loop would
      // never end.
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // Both tests are needed. Code 127 is above the last row (126), so `low` ends at 77, outside the
  // table; code 10 has no row, so `low` ends at index 10, which holds code 11.
  if (low < kLinuxKeys.size() && kLinuxKeys[low].virtualKey == virtualKey) {
    // Points into the static table, so it stays valid for the whole run and is not the caller's to
    // free.
    return &kLinuxKeys[low];
  }
  return nullptr;
}

// Each flag is tested by itself and adds one bit, so Command with Shift gives 4 | 1 = 5. Flags
// other than these four add nothing, and Lock is never asked for.
uint8_t linuxModifiersOfFlags(CGEventFlags flags) {
  uint8_t modifiers = kNoLinuxModifier;
  if ((flags & kCGEventFlagMaskShift) != 0) modifiers |= kLinuxShift;
  // One test for both flags: Control and Command together still give the single Control bit, so a
  // backend has one key to press.
  if ((flags & (kCGEventFlagMaskControl | kCGEventFlagMaskCommand)) != 0) {
    modifiers |= kLinuxControl;
  }
  if ((flags & kCGEventFlagMaskAlternate) != 0) modifiers |= kLinuxAlt;
  return modifiers;
}

}  // namespace keypress
