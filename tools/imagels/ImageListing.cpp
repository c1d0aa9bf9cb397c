#include "tools/imagels/ImageListing.h"

#include "ce/file.h"
#include "ce/text.h"
#include "image/Cipher.h"
#include "image/ImageFile.h"
#include "image/Index.h"
#include "image/MetaData.h"

namespace imagels {

std::string KindWord(unsigned type) {
  switch (type) {
    case DIRECTORY_ENTRY:
      return "directory";
    case FILE_ENTRY:
      return "file";
    case REGISTRY_KEY_ENTRY:
    case TREE_REGISTRY_ITEM:
      return "registry";
    case TREE_FILESYSTEM:
      return "filesystem";
    case TREE_REGISTRY:
      return "registry-root";
    case TREE_MAIL:
      return "mail";
    case TREE_DBVOLUME_FILE:
      return "volume";
    case TREE_DBVOLUMES:
      return "volumes";
    case TREE_DATABASE_GROUP:
      return "database-group";
    case TREE_DATABASE:
      return "database";
    case TREE_DATABASES:
      return "databases";
    case TREE_ROOT:
      return "root";
    default:
      return std::to_string(type);
  }
}

namespace {

// The image's metadata block, which says whether it is enciphered and
// holds the password's check value; false with *error when the file holds
// none (it is no image).
bool ReadMetaData(AImageFile& image, const std::string& shown, AMetaData* meta, std::string* error) {
  meta->SetImageFile(&image);
  if (!meta->Read()) {
    *error = shown + " is no backup image: it does not begin with an image's metadata block";
    return false;
  }
  return true;
}

// Whether the password opens an image with this metadata; *error says why not.
bool PasswordFits(const AMetaData& meta, const CString& password, const std::string& shown, std::string* error) {
  if (!meta.IsEncrypted()) return true;  // a password given to an image without one is not used
  if (password.IsEmpty()) {
    *error = shown + " is protected by a password: give it (imagels DIR IMAGE PASSWORD)";
    return false;
  }
  if (AMetaData::PasswordCheckValue(password, meta.HasExtendedVersion()) != meta.GetPasswordCheck()) {
    *error = "wrong password for " + shown;
    return false;
  }
  return true;
}

}  // namespace

bool ListImage(const CString& path, const CString& password, std::vector<std::string>* lines,
               std::string* error, bool sizes) {
  const std::string shown = ce::ToUtf8(path.GetString());
  AImageFile image(AImageFile::kRestore, AImageFile::kLocal);
  image.SetFileName(path);
  if (!image.Open()) {
    // (The image layer's log calls leave no last error to tell.)
    const DWORD attributes = GetFileAttributesW(path.GetString());
    *error = attributes == INVALID_FILE_ATTRIBUTES ? "no file " + shown
             : (attributes & FILE_ATTRIBUTE_DIRECTORY) ? shown + " is a folder"
                                                       : "cannot open " + shown;
    return false;
  }
  AMetaData meta;
  const bool usable = ReadMetaData(image, shown, &meta, error) && PasswordFits(meta, password, shown, error);
  const bool encrypted = meta.IsEncrypted();
  Index index;
  bool loaded = false;
  if (usable) {
    if (!InitCipherKey(encrypted, encrypted ? password.GetString() : nullptr))
      *error = "the cipher key could not be made";
    else if (!(loaded = index.Locate(image, true)))
      *error = "no content index could be read from " + shown + ": the image is damaged";
  }
  // Opened for reading only: a failed close loses nothing.
  (void)image.Close();
  if (!loaded) return false;
  lines->clear();
  for (int n = 0; n < index.NodeCount(); ++n) {
    std::string line = KindWord(index.NodeType(n)) + " " + ce::ToUtf8(index.NodeName(n));
    if (sizes) line += " " + std::to_string(index.NodeInfo(n).fileSize);
    lines->push_back(line);
  }
  return true;
}

bool ListMetadata(const CString& path, std::vector<std::string>* lines, std::string* error) {
  AImageFile image(AImageFile::kRestore, AImageFile::kLocal);
  image.SetFileName(path);
  if (!image.Open()) {
    *error = "cannot open " + ce::ToUtf8(path.GetString());
    return false;
  }
  AMetaData metadata(&image);
  const bool read = metadata.Read();
  // Opened for reading only: a failed close loses nothing.
  (void)image.Close();
  if (!read) {
    *error = "no metadata could be read from " + ce::ToUtf8(path.GetString());
    return false;
  }
  std::string parts = "parts";
  if (metadata.IncludesRegistry()) parts += " registry";
  if (metadata.IncludesDatabases()) parts += " databases";
  if (metadata.IncludesFileSystem()) parts += " filesystem";
  if (metadata.IncludesMail()) parts += " mail";
  lines->clear();
  lines->push_back("annotation " + ce::ToUtf8(metadata.GetAnnotation().view()));
  lines->push_back(parts);
  lines->push_back(std::string("compressed ") + (metadata.IsCompressed() ? "1" : "0"));
  lines->push_back(std::string("encrypted ") + (metadata.IsEncrypted() ? "1" : "0"));
  return true;
}

}  // namespace imagels
