// The image lister reads what a backup wrote: its stored (selected) nodes,
// through the cipher with or without a password, and says so when it
// cannot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/Cipher.h"
#include "image/ImageFile.h"
#include "image/Index.h"
#include "image/MetaData.h"
#include "testkit/TestDevice.h"
#include "tools/imagels/ImageListing.h"

using quilmo::test::TestDevice;

namespace {

const CString kImage = u"\\Storage Card\\listed.pbf";

Index::Item Item(DWORD type, std::u16string name, bool selected = true) {
  Index::Item item;
  item.ComponentType = type;
  item.name = std::move(name);
  item.selected = selected ? 1 : 0;
  return item;
}

// An image the way a backup ends one: the index always enciphered, keyed by
// the password when there is one; a file left out of the selection.
bool WriteImage(const CString& password) {
  Index index;
  index.AddTopLevelComponents(static_cast<const IncludedKinds*>(nullptr));
  const int fs = index.FindChildOfType(TREE_FILESYSTEM);
  index.AddChildren(fs, {Item(DIRECTORY_ENTRY, u"\\My Documents")});
  Index::Item kept = Item(FILE_ENTRY, u"\\My Documents\\kept.txt");
  kept.fileSize = 4242;
  index.AddChildren(index.FirstChild(fs), {kept, Item(FILE_ENTRY, u"\\My Documents\\left out.tmp", false)});
  if (!InitCipherKey(!password.IsEmpty(), password.IsEmpty() ? nullptr : password.GetString())) return false;
  AImageFile image(kImage, AImageFile::kBackup);
  if (!image.Open()) return false;
  MetaDataGlobals globals;
  globals.encrypt = !password.IsEmpty();
  globals.passwordCheck = AMetaData::PasswordCheckValue(password);
  globals.includeFileSystem = true;
  globals.versionMajor = 2;  // the wide password check
  AMetaData meta(&image);
  DWORD length = 0;
  if (!meta.Query(globals) || !meta.Write() || !index.Store(image, true, &length) || !image.FlushWriteBuffer())
    return false;
  AImageFileHeader tail(END_OF_IMAGE, length, 0, 0, image.GetCRC(), 0);
  return tail.WritePlain(image) && image.Close();
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

}  // namespace

TEST(ImageListing, ListsTheStoredNodesOfAnImageWithoutPassword) {
  TestDevice dev;
  dev.MakeDir(u"\\Storage Card");
  ASSERT_TRUE(WriteImage(CString()));
  std::vector<std::string> lines;
  std::string error;
  ASSERT_TRUE(imagels::ListImage(kImage, CString(), &lines, &error)) << error;
  EXPECT_TRUE(Has(lines, "directory \\My Documents"));
  EXPECT_TRUE(Has(lines, "file \\My Documents\\kept.txt"));
  EXPECT_FALSE(Has(lines, "file \\My Documents\\left out.tmp")) << "an unselected node is not in the image";
  EXPECT_TRUE(Has(lines, "filesystem ")) << "the top-level parts are listed by their kind";
  // With sizes: what each entry holds, so a cut file shows.
  ASSERT_TRUE(imagels::ListImage(kImage, CString(), &lines, &error, true)) << error;
  EXPECT_TRUE(Has(lines, "file \\My Documents\\kept.txt 4242"));
  EXPECT_TRUE(Has(lines, "directory \\My Documents 0"));
}

TEST(ImageListing, APasswordImageNeedsItsPassword) {
  TestDevice dev;
  dev.MakeDir(u"\\Storage Card");
  ASSERT_TRUE(WriteImage(u"secret1"));
  std::vector<std::string> lines;
  std::string error;
  ASSERT_TRUE(imagels::ListImage(kImage, u"secret1", &lines, &error)) << error;
  EXPECT_TRUE(Has(lines, "file \\My Documents\\kept.txt"));
  lines.clear();
  EXPECT_FALSE(imagels::ListImage(kImage, CString(), &lines, &error)) << "read without the password";
  EXPECT_EQ(error, "\\Storage Card\\listed.pbf is protected by a password: give it (imagels DIR IMAGE PASSWORD)");
  EXPECT_FALSE(imagels::ListImage(kImage, u"secret2", &lines, &error));
  EXPECT_EQ(error, "wrong password for \\Storage Card\\listed.pbf");
  EXPECT_TRUE(lines.empty());
}

TEST(ImageListing, APasswordGivenForAnImageWithoutOneIsNotUsed) {
  TestDevice dev;
  dev.MakeDir(u"\\Storage Card");
  ASSERT_TRUE(WriteImage(CString()));
  std::vector<std::string> lines;
  std::string error;
  ASSERT_TRUE(imagels::ListImage(kImage, u"anything", &lines, &error)) << error;
  EXPECT_TRUE(Has(lines, "file \\My Documents\\kept.txt"));
}

TEST(ImageListing, AFileThatIsNoImageAndADamagedIndexAreToldApart) {
  TestDevice dev;
  dev.PutFile(u"\\Storage Card\\notes.pbf", std::string(4000, 'x'));
  std::vector<std::string> lines;
  std::string error;
  EXPECT_FALSE(imagels::ListImage(u"\\Storage Card\\notes.pbf", CString(), &lines, &error));
  EXPECT_EQ(error, "\\Storage Card\\notes.pbf is no backup image: it does not begin with an image's metadata block");

  ASSERT_TRUE(WriteImage(CString()));
  std::string bytes = dev.ReadFile(kImage.view());
  ASSERT_GT(bytes.size(), 2000u);
  for (size_t i = 1700; i < bytes.size() - 100; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  dev.PutFile(kImage.view(), bytes);
  EXPECT_FALSE(imagels::ListImage(kImage, CString(), &lines, &error));
  EXPECT_EQ(error, "no content index could be read from \\Storage Card\\listed.pbf: the image is damaged");
}

TEST(ImageListing, AMissingImageIsAFailureThatNamesIt) {
  TestDevice dev;
  std::vector<std::string> lines;
  std::string error;
  EXPECT_FALSE(imagels::ListImage(u"\\nowhere.pbf", CString(), &lines, &error));
  EXPECT_EQ(error, "no file \\nowhere.pbf");
  EXPECT_TRUE(lines.empty());
}

TEST(ImageListing, TheMetadataTellsTheAnnotationAndTheParts) {
  TestDevice dev;
  dev.MakeDir(u"\\Storage Card");
  {
    AImageFile image(kImage, AImageFile::kBackup);
    ASSERT_TRUE(image.Open());
    MetaDataGlobals globals;
    globals.compress = true;
    globals.includeFileSystem = true;
    globals.includeMail = true;
    globals.annotation = u"my own words";
    AMetaData metadata(&image);
    ASSERT_TRUE(metadata.Query(globals));
    ASSERT_TRUE(metadata.Write());
    ASSERT_TRUE(image.Close());
  }
  std::vector<std::string> lines;
  std::string error;
  ASSERT_TRUE(imagels::ListMetadata(kImage, &lines, &error)) << error;
  EXPECT_EQ(lines, (std::vector<std::string>{"annotation my own words", "parts filesystem mail", "compressed 1",
                                             "encrypted 0"}));
  dev.PutFile(u"\\Storage Card\\none.pbf", "not an image");
  EXPECT_FALSE(imagels::ListMetadata(u"\\Storage Card\\none.pbf", &lines, &error));
  EXPECT_NE(error.find("no metadata"), std::string::npos) << error;
}
