// imagels [-l] DIR IMAGE [PASSWORD]: what a backup image on the device at
// DIR holds, one line per node of its content index ("file \My Documents\a.txt";
// with -l followed by the size of the file the entry holds).
// imagels --metadata DIR IMAGE: its metadata ("annotation TEXT", "parts ...").
// Exit 0 when the index (or metadata) was read; 1 when not, saying why (no
// such file, no image, a password needed, a wrong password, a damaged
// image); 2 on a usage error.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ce/text.h"
#include "cesim/device.h"
#include "tools/imagels/ImageListing.h"

int main(int argc, char** argv) {
  constexpr const char* kUsage = "usage: imagels [-l] DIR IMAGE [PASSWORD]\n       imagels --metadata DIR IMAGE\n";
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("imagels: what a backup image on a device holds, one node of its content index a line\n%s", kUsage);
    return 0;
  }
  const bool metadata = argc > 1 && std::strcmp(argv[1], "--metadata") == 0;
  const bool sizes = !metadata && argc > 1 && std::strcmp(argv[1], "-l") == 0;
  if (metadata || sizes) {
    --argc;
    ++argv;
  }
  if (argc < 3 || argc > (metadata ? 3 : 4)) {
    std::fprintf(stderr, "imagels: %s\n%s", argc < 3 ? "needs the device DIR and the IMAGE" : "too many words",
                 kUsage);
    return 2;
  }
  std::string problem;
  if (!ce::Device::Use(argv[1], &problem)) {
    std::fprintf(stderr, "imagels: %s\n", problem.c_str());
    return 2;
  }
  const CString image(ce::FromUtf8(argv[2]).c_str());
  const CString password(argc == 4 ? ce::FromUtf8(argv[3]).c_str() : u"");
  std::vector<std::string> lines;
  std::string error;
  const bool listed = metadata ? imagels::ListMetadata(image, &lines, &error)
                               : imagels::ListImage(image, password, &lines, &error, sizes);
  if (!listed) {
    std::fprintf(stderr, "imagels: %s\n", error.c_str());
    return 1;
  }
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return 0;
}
