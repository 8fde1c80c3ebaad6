#include "recording_layouts.h"

#include <string.h>

namespace recording {
namespace {

// Key codes 0 to 50, the keys that type characters, as each layout fills
// them. The positions, named by what a US keyboard types there:
//   a s d f h g z x c v § b q w e r y t 1 2 3 4 6 5 = 9 7 - 8 0 ] o u [ i p
//   return l j ' k ; \ , / n m . tab space `
constexpr char16_t kUs[] = u"asdfhgzxcv§bqweryt123465=97-80]ou[ip\rlj'k;\\,/nm.\t `";
// V where full stop sits on US (47); K at US V (9).
constexpr char16_t kDvorak[] = u"aoeudi;qjk§x',.pfy123465]97[80=rg/cl\rnh-ts\\wzbmv\t `";
// V where B sits on US (11); D at US V (9).
constexpr char16_t kColemakDh[] = u"arstmgzxcd§vqwfpjb123465=97-80]yl[u;\rin'eo\\,/kh.\t `";
// A and Q, Z and W swapped, M beside L; V stays (9).
constexpr char16_t kAzerty[] = u"qsdfhgwxcv@bazeryt&é\"'§(-çè)!à$ou^ip\rljùkm`;=n,:\t <";
constexpr char16_t kRussian[] = u"фыварпячсм>ийцукне123465=97-80ъщгхшз\rдоэлжёб/тью\t ]";

constexpr char16_t kNone[] = u"";

}  // namespace

const KeyboardLayout kUsLayout = {"us", true, kUs, kUs, kNone};
const KeyboardLayout kDvorakLayout = {"dvorak", true, kDvorak, kDvorak, kNone};
const KeyboardLayout kDvorakWithDeadKeysLayout = {"dvorak-dead-keys", true, kDvorak,
                                                  kDvorak, u"'`"};
const KeyboardLayout kColemakDhLayout = {"colemak-dh", true, kColemakDh, kColemakDh, kNone};
const KeyboardLayout kAzertyLayout = {"azerty", true, kAzerty, kAzerty, u"^`"};
const KeyboardLayout kDvorakQwertyCommandLayout = {"dvorak-qwerty-command", true, kDvorak,
                                                   kUs, kNone};
const KeyboardLayout kRussianLayout = {"russian", true, kRussian, kRussian, kNone};
const KeyboardLayout kNoKeyTranslationLayout = {"no-key-translation", false, kUs, kUs,
                                                kNone};

const KeyboardLayout* layoutNamed(const char* name) {
  static const KeyboardLayout* const kAll[] = {
      &kUsLayout,     &kDvorakLayout,  &kDvorakWithDeadKeysLayout, &kColemakDhLayout,
      &kAzertyLayout, &kDvorakQwertyCommandLayout, &kRussianLayout,
      &kNoKeyTranslationLayout,
  };
  for (const KeyboardLayout* layout : kAll) {
    if (strcmp(layout->name, name) == 0) return layout;
  }
  return nullptr;
}

}  // namespace recording
