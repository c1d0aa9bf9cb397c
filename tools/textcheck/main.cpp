// textcheck DIR LIBRARY...: the boxes and notification bubbles the device in
// DIR showed (its screen log) against the strings of the resource
// containers named (the product's library, a program with its own
// strings). Prints each problem; exit 0 when there is none, 1 otherwise,
// 2 for bad arguments.
#include <iostream>

#include "cesim/device.h"
#include "tools/textcheck/TextCheck.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: textcheck DIR LIBRARY...\n";
    return 2;
  }
  std::vector<std::u16string> library;
  for (int i = 2; i < argc; ++i) {
    if (!textcheck::ReadStrings(argv[i], &library)) {
      std::cerr << "textcheck: no strings in " << argv[i] << "\n";
      return 2;
    }
  }
  std::string problem;
  if (!ce::Device::Use(argv[1], &problem)) {
    std::cerr << "textcheck: " << problem << "\n";
    return 2;
  }
  int boxes = 0, bubbles = 0;
  const std::vector<std::string> problems = textcheck::Check(library, ce::ReadScreenLog(), &boxes, &bubbles);
  for (const std::string& p : problems) std::cout << p << "\n";
  std::cout << "textcheck: " << boxes << " box(es), " << bubbles << " bubble(s), " << problems.size()
            << " problem(s)\n";
  return problems.empty() ? 0 : 1;
}
