// Fuzz entry point of the icon reader behind image lists: any bytes of an
// icon resource either fail cleanly or give a picture of exactly the size
// asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/ui/src/gdi_image.h"

int FuzzIconFile(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (int side : {16, 32, 3}) {
    ui::gdi::Image image;
    if (!ui::gdi::DecodeIcon(bytes, side, side, &image)) continue;
    if (image.width != side || image.height != side ||
        image.argb.size() != static_cast<size_t>(side) * static_cast<size_t>(side))
      std::abort();
  }
  return 0;
}
