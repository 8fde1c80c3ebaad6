/*
 * Ties the platform's virtual key codes to Linux input codes and keysym names in one constant
 * table, which other code walks by index or searches through findWaylandKey. The keymap writer
 * adds 8 to each input code and declares a maximum of 255, so no row's code may exceed 247. It
 * also looks up rows 56, 58 and 59 for its modifier maps and uses the results directly, so those
 * rows must stay. Where rows share an input code, as 55 and 59 do, it writes only the first, so
 * their keysyms must agree.
 */
#include "platform/wayland/wayland_keys.h"

#include <linux/input-event-codes.h>

namespace keypress {

// By position on an ANSI keyboard: the key the platform calls "delete" is
// BackSpace, its "forward delete" is Delete.
const WaylandKey kWaylandKeys[] = {
    {0, KEY_A, "a", "A"},
    {1, KEY_S, "s", "S"},
    {2, KEY_D, "d", "D"},
    {3, KEY_F, "f", "F"},
    {4, KEY_H, "h", "H"},
    {5, KEY_G, "g", "G"},
    {6, KEY_Z, "z", "Z"},
    {7, KEY_X, "x", "X"},
    {8, KEY_C, "c", "C"},
    {9, KEY_V, "v", "V"},
    {11, KEY_B, "b", "B"},
    {12, KEY_Q, "q", "Q"},
    {13, KEY_W, "w", "W"},
    {14, KEY_E, "e", "E"},
    {15, KEY_R, "r", "R"},
    {16, KEY_Y, "y", "Y"},
    {17, KEY_T, "t", "T"},
    {18, KEY_1, "1", "exclam"},
    {19, KEY_2, "2", "at"},
    {20, KEY_3, "3", "numbersign"},
    {21, KEY_4, "4", "dollar"},
    {22, KEY_6, "6", "asciicircum"},
    {23, KEY_5, "5", "percent"},
    {24, KEY_EQUAL, "equal", "plus"},
    {25, KEY_9, "9", "parenleft"},
    {26, KEY_7, "7", "ampersand"},
    {27, KEY_MINUS, "minus", "underscore"},
    {28, KEY_8, "8", "asterisk"},
    {29, KEY_0, "0", "parenright"},
    {31, KEY_O, "o", "O"},
    {32, KEY_U, "u", "U"},
    {33, KEY_LEFTBRACE, "bracketleft", "braceleft"},
    {34, KEY_I, "i", "I"},
    {35, KEY_P, "p", "P"},
    {36, KEY_ENTER, "Return", nullptr},
    {37, KEY_L, "l", "L"},
    {38, KEY_J, "j", "J"},
    {39, KEY_APOSTROPHE, "apostrophe", "quotedbl"},
    {40, KEY_K, "k", "K"},
    {41, KEY_SEMICOLON, "semicolon", "colon"},
    {42, KEY_BACKSLASH, "backslash", "bar"},
    {43, KEY_COMMA, "comma", "less"},
    {44, KEY_SLASH, "slash", "question"},
    {45, KEY_N, "n", "N"},
    {46, KEY_M, "m", "M"},
    {47, KEY_DOT, "period", "greater"},
    {48, KEY_TAB, "Tab", nullptr},
    {49, KEY_SPACE, "space", nullptr},
    {50, KEY_GRAVE, "grave", "asciitilde"},
    {51, KEY_BACKSPACE, "BackSpace", nullptr},
    {53, KEY_ESC, "Escape", nullptr},
    {55, KEY_LEFTCTRL, "Control_L", nullptr},  // Command
    {56, KEY_LEFTSHIFT, "Shift_L", nullptr},
    {58, KEY_LEFTALT, "Alt_L", nullptr},  // Option
    {59, KEY_LEFTCTRL, "Control_L", nullptr},
    {76, KEY_KPENTER, "KP_Enter", nullptr},
    {96, KEY_F5, "F5", nullptr},
    {97, KEY_F6, "F6", nullptr},
    {98, KEY_F7, "F7", nullptr},
    {99, KEY_F3, "F3", nullptr},
    {100, KEY_F8, "F8", nullptr},
    {101, KEY_F9, "F9", nullptr},
    {103, KEY_F11, "F11", nullptr},
    {109, KEY_F10, "F10", nullptr},
    {111, KEY_F12, "F12", nullptr},
    {115, KEY_HOME, "Home", nullptr},
    {116, KEY_PAGEUP, "Prior", nullptr},
    {117, KEY_DELETE, "Delete", nullptr},
    {118, KEY_F4, "F4", nullptr},
    {119, KEY_END, "End", nullptr},
    {120, KEY_F2, "F2", nullptr},
    {121, KEY_PAGEDOWN, "Next", nullptr},
    {122, KEY_F1, "F1", nullptr},
    {123, KEY_LEFT, "Left", nullptr},
    {124, KEY_RIGHT, "Right", nullptr},
    {125, KEY_DOWN, "Down", nullptr},
    {126, KEY_UP, "Up", nullptr},
};
// Counted here because only this file sees the array's length; the header declares it without one.
// A new row is therefore counted with no other edit.
const size_t kWaylandKeyCount = sizeof(kWaylandKeys) / sizeof(kWaylandKeys[0]);

// Scans from the top and compares the virtual code alone, so 59 finds its own row although 55
// sends the same input code. The result points into the table: it lasts for the whole run and must
// not be freed.
const WaylandKey* findWaylandKey(CGKeyCode virtualKey) {
  for (size_t i = 0; i < kWaylandKeyCount; ++i) {
    if (kWaylandKeys[i].virtualKey == virtualKey) return &kWaylandKeys[i];
  }
  // Reached by codes in the table's gaps, such as 10 or 52.
  return nullptr;
}

}  // namespace keypress
