#include "platform/x11/x11_key_positions.h"

#include <array>

namespace keypress {
namespace {

struct KeyPosition {
  CGKeyCode virtualKey;
  uint8_t xKeycode;  // Linux input code + 8
};

// By position on an ANSI keyboard: the key the platform calls "delete" is
// BackSpace, its "forward delete" is Delete, and Command sits where Super is.
constexpr std::array<KeyPosition, 77> kKeyPositions = {{
    {0, 38},    // a
    {1, 39},    // s
    {2, 40},    // d
    {3, 41},    // f
    {4, 43},    // h
    {5, 42},    // g
    {6, 52},    // z
    {7, 53},    // x
    {8, 54},    // c
    {9, 55},    // v
    {11, 56},   // b
    {12, 24},   // q
    {13, 25},   // w
    {14, 26},   // e
    {15, 27},   // r
    {16, 29},   // y
    {17, 28},   // t
    {18, 10},   // 1
    {19, 11},   // 2
    {20, 12},   // 3
    {21, 13},   // 4
    {22, 15},   // 6
    {23, 14},   // 5
    {24, 21},   // =
    {25, 18},   // 9
    {26, 16},   // 7
    {27, 20},   // -
    {28, 17},   // 8
    {29, 19},   // 0
    {31, 32},   // o
    {32, 30},   // u
    {33, 34},   // [
    {34, 31},   // i
    {35, 33},   // p
    {36, 36},   // return
    {37, 46},   // l
    {38, 44},   // j
    {39, 48},   // '
    {40, 45},   // k
    {41, 47},   // ;
    {42, 51},   // backslash
    {43, 59},   // ,
    {44, 61},   // /
    {45, 57},   // n
    {46, 58},   // m
    {47, 60},   // .
    {48, 23},   // tab
    {49, 65},   // space
    {50, 49},   // `
    {51, 22},   // delete (BackSpace)
    {53, 9},    // esc
    {55, kXKeycodeSuper},    // Command
    {56, kXKeycodeShift},    // Shift
    {58, kXKeycodeAlt},      // Option
    {59, kXKeycodeControl},  // Control
    {76, 104},  // num-enter (KP_Enter)
    {96, 71},   // f5
    {97, 72},   // f6
    {98, 73},   // f7
    {99, 69},   // f3
    {100, 74},  // f8
    {101, 75},  // f9
    {103, 95},  // f11
    {109, 76},  // f10
    {111, 96},  // f12
    {115, 110},  // home
    {116, 112},  // page-up (Prior)
    {117, 119},  // fwd-delete (Delete)
    {118, 70},   // f4
    {119, 115},  // end
    {120, 68},   // f2
    {121, 117},  // page-down (Next)
    {122, 67},   // f1
    {123, 113},  // arrow-left
    {124, 114},  // arrow-right
    {125, 116},  // arrow-down
    {126, 111},  // arrow-up
}};

}  // namespace

uint8_t findXKeycode(CGKeyCode virtualKey) {
  for (const KeyPosition& position : kKeyPositions) {
    if (position.virtualKey == virtualKey) return position.xKeycode;
  }
  return 0;
}

}  // namespace keypress
