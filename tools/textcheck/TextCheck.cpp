#include "tools/textcheck/TextCheck.h"

#include <filesystem>

#include "ce/rescontainer.h"
#include "ce/resformat.h"
#include "ce/text.h"

namespace textcheck {
namespace {

// The length of a printf conversion at text[at] ("%" first), 0 for none.
size_t ConversionLength(std::u16string_view text, size_t at) {
  size_t i = at + 1;
  if (i < text.size() && text[i] >= u'1' && text[i] <= u'9') return 2;  // "%1"
  while (i < text.size() && std::u16string_view(u"-+ #0123456789.lhwI").find(text[i]) != std::u16string_view::npos) ++i;
  if (i < text.size() && std::u16string_view(u"sdiuxXcfeEgGp").find(text[i]) != std::u16string_view::npos)
    return i + 1 - at;
  return 0;
}

bool EndsWith(std::u16string_view text, std::u16string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

TextPattern PatternOf(std::u16string_view libraryText) {
  TextPattern p;
  p.literals.emplace_back();
  for (size_t i = 0; i < libraryText.size(); ++i) {
    if (libraryText[i] == u'%' && i + 1 < libraryText.size() && libraryText[i + 1] == u'%') {
      p.literals.back() += u'%';
      ++i;
      continue;
    }
    const size_t n = libraryText[i] == u'%' ? ConversionLength(libraryText, i) : 0;
    if (n == 0) {
      p.literals.back() += libraryText[i];
      continue;
    }
    p.literals.emplace_back();
    i += n - 1;
  }
  return p;
}

bool TextPattern::Matches(std::u16string_view text) const {
  if (literals.size() == 1) return text == literals[0];
  // The first literal starts the text, the last ends it, the others follow
  // in order in between (the inserts take what lies between them).
  const std::u16string& first = literals.front();
  const std::u16string& last = literals.back();
  if (text.size() < first.size() + last.size() || text.substr(0, first.size()) != first || !EndsWith(text, last))
    return false;
  size_t at = first.size();
  const size_t end = text.size() - last.size();
  for (size_t k = 1; k + 1 < literals.size(); ++k) {
    const size_t found = text.substr(0, end).find(literals[k], at);
    if (found == std::u16string_view::npos) return false;
    at = found + literals[k].size();
  }
  return at <= end;
}

Shown ShownBy(const ce::ScreenLogEntry& entry) {
  Shown s;
  const std::u16string_view caption = entry.caption;
  if (caption == u"sound" || caption == u"beep" || caption == u"open") return s;
  const std::u16string_view text = entry.text;
  constexpr std::u16string_view kNotification = u"notification ";
  if (text.substr(0, kNotification.size()) == kNotification) {
    const size_t shown = text.find(u" shown: ");
    if (shown == std::u16string_view::npos) return s;  // a button, its going
    std::u16string_view message = text.substr(shown + 8);
    // The buttons follow as " [label]".
    while (EndsWith(message, u"]")) {
      const size_t open = message.rfind(u" [");
      if (open == std::u16string_view::npos) break;
      message = message.substr(0, open);
    }
    s.kind = Shown::Kind::kBubble;
    s.text = std::u16string(message);
    return s;
  }
  s.kind = Shown::Kind::kBox;
  s.text = std::u16string(text);
  return s;
}

std::vector<std::string> Check(const std::vector<std::u16string>& library,
                               const std::vector<ce::ScreenLogEntry>& entries, int* boxes, int* bubbles) {
  std::vector<TextPattern> patterns;
  for (const std::u16string& t : library) patterns.push_back(PatternOf(t));
  auto known = [&](std::u16string_view text) {
    for (const TextPattern& p : patterns)
      if (p.Matches(text)) return true;
    return false;
  };
  std::vector<std::string> problems;
  *boxes = *bubbles = 0;
  for (const ce::ScreenLogEntry& e : entries) {
    const Shown s = ShownBy(e);
    const std::string where = ce::ToUtf8(e.program) + ": \"" + ce::ToUtf8(s.text) + "\"";
    if (s.kind == Shown::Kind::kBox) {
      ++*boxes;
      if (!known(s.text)) problems.push_back("a box with a text of no resource: " + where);
    } else if (s.kind == Shown::Kind::kBubble) {
      ++*bubbles;
      if (EndsWith(s.text, u"..")) problems.push_back("a bubble ending in \"..\": " + where);
      // The format adds one full stop: the message is a library text, with
      // or without its own.
      const std::u16string_view message =
          EndsWith(s.text, u".") ? std::u16string_view(s.text).substr(0, s.text.size() - 1) : std::u16string_view(s.text);
      if (!known(message) && !known(std::u16string(message) + u"."))
        problems.push_back("a bubble with a text of no resource: " + where);
    }
  }
  return problems;
}

bool ReadStrings(const std::string& file, std::vector<std::u16string>* out) {
  namespace res = ce::res;
  std::string container, error;
  if (res::ReadContainer(std::filesystem::path(file), &container) != res::Locate::kFound) return false;
  std::vector<res::EntryView> entries;
  if (!res::ParseContainer(container, &entries, &error)) return false;
  const size_t before = out->size();
  for (const res::EntryView& e : entries)
    if (e.type == res::kTypeString && e.name.empty())
      out->push_back(res::StringText(std::string_view(container).substr(e.offset, e.size)));
  return out->size() > before;
}

}  // namespace textcheck
