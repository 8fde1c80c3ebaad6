/*
 * Translates macOS-style virtual key codes and event flags into X11 terms through one table fixed
 * at compile time. An ordinary key's entry carries a keysym and an XKB position name, while a
 * modifier key's entry carries only a modifier bit. Lookups hand out pointers into that table, and
 * flags are turned into the same modifier bits separately, without consulting it. Nothing here
 * talks to the X server or changes after compilation.
 */
#include "platform/x11/x11_key_table.h"

#include <X11/keysym.h>

#include <array>

namespace keypress {
namespace {

// The reference to an array of exactly five characters makes the compiler reject a name of any
// other length. That is why short names spell out their padding: "UP\0\0" is four characters plus
// the literal's own terminator.
constexpr X11Key key(CGKeyCode virtualKey, uint32_t keysym,
                     const char (&xkbName)[5]) {
  return {virtualKey, kX11NoModifier, keysym,
          {xkbName[0], xkbName[1], xkbName[2], xkbName[3], '\0'}};
}

// Keysym 0 and an all-NUL name mean there is nothing to look up by either. Such a name must not
// reach keycodeNamed, where it would match the first key code that has no name.
constexpr X11Key modifierKey(CGKeyCode virtualKey, X11Modifier modifier) {
  return {virtualKey, modifier, 0, {}};
}

// In order of virtual key code. XKB key names are four characters, padded
// with NULs when shorter ("TAB", "ESC", "UP", "END").
constexpr std::array<X11Key, 77> kX11Keys = {{
    key(0, XK_a, "AC01"),
    key(1, XK_s, "AC02"),
    key(2, XK_d, "AC03"),
    key(3, XK_f, "AC04"),
    key(4, XK_h, "AC06"),
    key(5, XK_g, "AC05"),
    key(6, XK_z, "AB01"),
    key(7, XK_x, "AB02"),
    key(8, XK_c, "AB03"),
    key(9, XK_v, "AB04"),
    key(11, XK_b, "AB05"),
    key(12, XK_q, "AD01"),
    key(13, XK_w, "AD02"),
    key(14, XK_e, "AD03"),
    key(15, XK_r, "AD04"),
    key(16, XK_y, "AD06"),
    key(17, XK_t, "AD05"),
    key(18, XK_1, "AE01"),
    key(19, XK_2, "AE02"),
    key(20, XK_3, "AE03"),
    key(21, XK_4, "AE04"),
    key(22, XK_6, "AE06"),
    key(23, XK_5, "AE05"),
    key(24, XK_equal, "AE12"),
    key(25, XK_9, "AE09"),
    key(26, XK_7, "AE07"),
    key(27, XK_minus, "AE11"),
    key(28, XK_8, "AE08"),
    key(29, XK_0, "AE10"),
    key(31, XK_o, "AD09"),
    key(32, XK_u, "AD07"),
    key(33, XK_bracketleft, "AD11"),
    key(34, XK_i, "AD08"),
    key(35, XK_p, "AD10"),
    key(36, XK_Return, "RTRN"),
    key(37, XK_l, "AC09"),
    key(38, XK_j, "AC07"),
    key(39, XK_apostrophe, "AC11"),
    key(40, XK_k, "AC08"),
    key(41, XK_semicolon, "AC10"),
    key(42, XK_backslash, "BKSL"),
    key(43, XK_comma, "AB08"),
    key(44, XK_slash, "AB10"),
    key(45, XK_n, "AB06"),
    key(46, XK_m, "AB07"),
    key(47, XK_period, "AB09"),
    key(48, XK_Tab, "TAB\0"),
    key(49, XK_space, "SPCE"),
    key(50, XK_grave, "TLDE"),
    key(51, XK_BackSpace, "BKSP"),  // the platform's "delete"
    key(53, XK_Escape, "ESC\0"),
    modifierKey(55, kX11Control),  // Command
    modifierKey(56, kX11Shift),
    modifierKey(58, kX11Alt),  // Option
    modifierKey(59, kX11Control),
    key(76, XK_KP_Enter, "KPEN"),
    key(96, XK_F5, "FK05"),
    key(97, XK_F6, "FK06"),
    key(98, XK_F7, "FK07"),
    key(99, XK_F3, "FK03"),
    key(100, XK_F8, "FK08"),
    key(101, XK_F9, "FK09"),
    key(103, XK_F11, "FK11"),
    key(109, XK_F10, "FK10"),
    key(111, XK_F12, "FK12"),
    key(115, XK_Home, "HOME"),
    key(116, XK_Prior, "PGUP"),
    key(117, XK_Delete, "DELE"),  // the platform's "forward delete"
    key(118, XK_F4, "FK04"),
    key(119, XK_End, "END\0"),
    key(120, XK_F2, "FK02"),
    key(121, XK_Next, "PGDN"),
    key(122, XK_F1, "FK01"),
    key(123, XK_Left, "LEFT"),
    key(124, XK_Right, "RGHT"),
    key(125, XK_Down, "DOWN"),
    key(126, XK_Up, "UP\0\0"),
}};

}  // namespace

// Scans the table in order. The result points into static storage, so it stays valid and is not
// freed; a code without an entry, such as 10, gives null.
const X11Key* findX11Key(CGKeyCode virtualKey) {
  for (const X11Key& entry : kX11Keys) {
    if (entry.virtualKey == virtualKey) return &entry;
  }
  return nullptr;
}

uint8_t x11ModifiersOfFlags(CGEventFlags flags) {
  uint8_t modifiers = 0;
  if (flags & kCGEventFlagMaskShift) modifiers |= kX11Shift;
  // Command and Control share one bit, as entries 55 and 59 do in the table, so holding both sets
  // kX11Control once. Shift with Command gives kX11Shift | kX11Control.
  if (flags & (kCGEventFlagMaskControl | kCGEventFlagMaskCommand)) {
    modifiers |= kX11Control;
  }
  if (flags & kCGEventFlagMaskAlternate) modifiers |= kX11Alt;
  return modifiers;
}

}  // namespace keypress
