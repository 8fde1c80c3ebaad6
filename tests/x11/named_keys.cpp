/*
 * Answers both lookups from a single table, so a name's keysym and its place cannot come from
 * different lists. The tests try the keysym first and turn to the place when no key of the layout
 * types it.
 */
#include "named_keys.h"

#include <X11/keysym.h>

#include <map>

namespace x11_test {
namespace {

// `position` points at a string literal, so it stays valid for the whole run and needs no freeing.
struct NamedKey {
  uint32_t keysym;
  const char* position;
};

// The table is built on the first call and then shared. Returning a reference matters: callers
// compare find() with end() from separate calls, which is valid only on the same map.
const std::map<std::string, NamedKey>& namedKeys() {
  // Keysyms are the unshifted ones (XK_a, not XK_A), because keyTyping() compares them with a
  // key's first keysym. In the places, the second letter gives the row, from AB at the bottom to
  // AE with the digits, and the number counts from the left: "s" is AC02, second in the home row.
  static const std::map<std::string, NamedKey> kKeys = {
      {"a", {XK_a, "AC01"}},          {"s", {XK_s, "AC02"}},
      {"d", {XK_d, "AC03"}},          {"f", {XK_f, "AC04"}},
      {"g", {XK_g, "AC05"}},          {"h", {XK_h, "AC06"}},
      {"j", {XK_j, "AC07"}},          {"k", {XK_k, "AC08"}},
      {"l", {XK_l, "AC09"}},          {";", {XK_semicolon, "AC10"}},
      {"'", {XK_apostrophe, "AC11"}}, {"z", {XK_z, "AB01"}},
      {"x", {XK_x, "AB02"}},          {"c", {XK_c, "AB03"}},
      {"v", {XK_v, "AB04"}},          {"b", {XK_b, "AB05"}},
      {"n", {XK_n, "AB06"}},          {"m", {XK_m, "AB07"}},
      {",", {XK_comma, "AB08"}},      {".", {XK_period, "AB09"}},
      {"/", {XK_slash, "AB10"}},      {"q", {XK_q, "AD01"}},
      {"w", {XK_w, "AD02"}},          {"e", {XK_e, "AD03"}},
      {"r", {XK_r, "AD04"}},          {"t", {XK_t, "AD05"}},
      {"y", {XK_y, "AD06"}},          {"u", {XK_u, "AD07"}},
      {"i", {XK_i, "AD08"}},          {"o", {XK_o, "AD09"}},
      {"p", {XK_p, "AD10"}},          {"[", {XK_bracketleft, "AD11"}},
      {"1", {XK_1, "AE01"}},          {"2", {XK_2, "AE02"}},
      {"3", {XK_3, "AE03"}},          {"4", {XK_4, "AE04"}},
      {"5", {XK_5, "AE05"}},          {"6", {XK_6, "AE06"}},
      {"7", {XK_7, "AE07"}},          {"8", {XK_8, "AE08"}},
      {"9", {XK_9, "AE09"}},          {"0", {XK_0, "AE10"}},
      {"-", {XK_minus, "AE11"}},      {"=", {XK_equal, "AE12"}},
      {"`", {XK_grave, "TLDE"}},      {"\\", {XK_backslash, "BKSL"}},
      {"return", {XK_Return, "RTRN"}}, {"tab", {XK_Tab, "TAB"}},
      {"space", {XK_space, "SPCE"}},  {"delete", {XK_BackSpace, "BKSP"}},
      {"fwd-delete", {XK_Delete, "DELE"}}, {"esc", {XK_Escape, "ESC"}},
      {"num-enter", {XK_KP_Enter, "KPEN"}}, {"home", {XK_Home, "HOME"}},
      {"end", {XK_End, "END"}},       {"page-up", {XK_Prior, "PGUP"}},
      {"page-down", {XK_Next, "PGDN"}}, {"arrow-left", {XK_Left, "LEFT"}},
      {"arrow-right", {XK_Right, "RGHT"}}, {"arrow-down", {XK_Down, "DOWN"}},
      {"arrow-up", {XK_Up, "UP"}},    {"f1", {XK_F1, "FK01"}},
      {"f2", {XK_F2, "FK02"}},        {"f3", {XK_F3, "FK03"}},
      {"f4", {XK_F4, "FK04"}},        {"f5", {XK_F5, "FK05"}},
      {"f6", {XK_F6, "FK06"}},        {"f7", {XK_F7, "FK07"}},
      {"f8", {XK_F8, "FK08"}},        {"f9", {XK_F9, "FK09"}},
      {"f10", {XK_F10, "FK10"}},      {"f11", {XK_F11, "FK11"}},
      {"f12", {XK_F12, "FK12"}},
  };
  return kKeys;
}

}  // namespace

// 0 is also X's NoSymbol, so it cannot be mistaken for a real keysym.
uint32_t expectedKeysym(const std::string& name) {
  const auto found = namedKeys().find(name);
  return found == namedKeys().end() ? 0 : found->second.keysym;
}

// The result is a copy that the caller owns; for "delete" it is "BKSP", while "fwd-delete" gives
// "DELE".
std::string expectedPosition(const std::string& name) {
  const auto found = namedKeys().find(name);
  return found == namedKeys().end() ? "" : found->second.position;
}

}  // namespace x11_test
