// What a backup image holds, as its content index says: one line per
// stored node, "KIND NAME" (file, directory, registry, mail, database ...),
// in the index's order. Used by the imagels tool, on the device in use.
#pragma once

#include <string>
#include <vector>

#include "ce/cstring.h"

namespace imagels {

// The lines of the image at path (a device path). password: the image's
// password, empty for an image without one (and not used for such an
// image). False with *error telling why: the file cannot be opened, is no
// image (no metadata block), needs a password, the password is wrong, or
// its index cannot be read (a damaged image). With sizes, each line ends
// with " <bytes>": the size of the file the entry holds (0 for folders and
// parts).
bool ListImage(const CString& path, const CString& password, std::vector<std::string>* lines,
               std::string* error, bool sizes = false);

// The image's metadata (the plain block at its start, no password needed),
// one line each: "annotation TEXT", "parts" and the included parts
// ("registry", "databases", "filesystem", "mail"), "compressed 0|1",
// "encrypted 0|1". False with *error set when it cannot be read.
bool ListMetadata(const CString& path, std::vector<std::string>* lines, std::string* error);

// The word a node's kind prints as ("file", "directory", ... or its number).
std::string KindWord(unsigned type);

}  // namespace imagels
