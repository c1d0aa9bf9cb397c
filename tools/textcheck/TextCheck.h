// The check behind scripts/e2e-texts.sh: every box and notification bubble
// a device's programs showed says a text of the product's resource library
// (with its inserts filled in), and no bubble's message ends in "..".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cesim/msgbox.h"

namespace textcheck {

// A library text as a pattern: "%1" to "%9" and printf conversions ("%s",
// "%u", "%5d", "%.2f" ...) stand for any text; "%%" is a "%".
struct TextPattern {
  std::vector<std::u16string> literals;  // the text between the inserts, in order
  bool Matches(std::u16string_view text) const;
};
TextPattern PatternOf(std::u16string_view libraryText);

// What a screen log line showed the user: a box's text, a bubble's
// message (its "notification N shown:" line without the buttons), or
// nothing to check (sounds, beeps, links opened, a bubble's other lines).
struct Shown {
  enum class Kind { kNone, kBox, kBubble };
  Kind kind = Kind::kNone;
  std::u16string text;
};
Shown ShownBy(const ce::ScreenLogEntry& entry);

// The problems of the entries against the library's texts, one line each
// (empty: all is well). A bubble's message is the library text with the
// full stop the bubble's format adds.
std::vector<std::string> Check(const std::vector<std::u16string>& library,
                               const std::vector<ce::ScreenLogEntry>& entries, int* boxes, int* bubbles);

// The strings of a resource container file (a library or a program with
// its resources); false when it holds none.
bool ReadStrings(const std::string& file, std::vector<std::u16string>* out);

}  // namespace textcheck
