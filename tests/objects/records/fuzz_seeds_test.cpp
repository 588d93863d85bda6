// The fuzz targets of the object unpackers start from what the encoders
// write. This test keeps the committed seeds equal to the encoders' output;
// run it with DRAVIK_UPDATE_SEEDS=1 to write them again.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "objects/records/comment_template.h"
#include "objects/records/favorites.h"
#include "objects/records/folder_obj.h"
#include "objects/records/item_rec.h"
#include "tests/objects/kind_samples.h"
#include "tests/objects/message_record.h"

namespace {

namespace fs = std::filesystem;

// Builds byte strings in memory for three fuzz targets and compares each with its file under
// fuzz/corpus. Three builder functions return lists of Seed, in which target is the directory and
// name the file. The test joins the lists and treats their entries alike, so a new seed needs just
// another entry in a builder. The builders draw on the shared sample kinds, so a changed sample or
// encoder shows up here as a mismatch.
struct Seed {
  std::string target;
  std::string name;
  std::vector<uint8_t> bytes;
};

// compressBound gives the largest size the output can need; compress2 then replaces room with the
// size used, and the resize drops the rest. The level is part of the expected bytes, since another
// level may compress differently.
std::vector<uint8_t> Zip(const std::vector<uint8_t>& plain) {
  uLongf room = compressBound(plain.size());
  std::vector<uint8_t> out(room);
  compress2(out.data(), &room, plain.data(), plain.size(), 9);
  out.resize(room);
  return out;
}

// Relies on the order of RoundTripKinds: entry 1 is sent with extType 35, and the first three
// entries fill the list message. Each message starts as a copy of an earlier one, so it differs
// just in the fields set after the copy.
std::vector<Seed> TransferSeeds() {
  std::vector<Seed> seeds;
  const std::vector<samples::KindCase> kinds = samples::RoundTripKinds();
  const std::vector<uint8_t> sign35 = samples::EncodeSample(kinds[1]);
  Message text;
  text.text = "hello";
  seeds.push_back({"obj_transfer_fuzz", "message_text", text.Bytes()});
  Message plain = text;
  plain.extType = 35;
  plain.extPresent = 1;
  plain.ext = sign35;
  seeds.push_back({"obj_transfer_fuzz", "message_ext", plain.Bytes()});
  Message zipped = plain;
  zipped.zip = 1;
  zipped.ext = Zip(sign35);
  // ext now holds compressed bytes, so the size before compression travels separately.
  zipped.extPlain = static_cast<int32_t>(sign35.size());
  seeds.push_back({"obj_transfer_fuzz", "message_zip", zipped.Bytes()});
  ObjPack list;
  for (size_t i = 0; i < 3; ++i) list.Add(kinds[i].type, samples::EncodeSample(kinds[i]));
  Message listed = text;
  listed.extType = 100;
  listed.extPresent = 1;
  // The pack's length member, not the size of its buffer, bounds what is copied.
  listed.ext.assign(list.buffer.begin(), list.buffer.begin() + list.length);
  seeds.push_back({"obj_transfer_fuzz", "message_list", listed.Bytes()});
  Layout record(32);
  const std::vector<uint8_t> zip = Zip(sign35);
  // A 32-byte head with the compressed size at 16, the plain size at 20 and a 1 at 24; the
  // compressed bytes follow from 32.
  record.I32(16, static_cast<int32_t>(zip.size())).I32(20, static_cast<int32_t>(sign35.size())).U8(24, 1);
  record.Put(32, zip.data(), zip.size());
  seeds.push_back({"obj_transfer_fuzz", "object_record", record.bytes()});
  return seeds;
}

std::vector<Seed> KindSeeds() {
  // The fuzz target picks its kind by the first byte from this order.
  const int32_t order[] = {34, 35, 36, 37, 44, 45, 48, 50, 51, 54, 55, 56, 57, 58, 59};
  std::vector<Seed> seeds;
  for (const samples::KindCase& k : samples::RoundTripKinds()) {
    // The position in order becomes the seed's first byte: kind 37 gives 3. A kind absent from
    // order would give 15, the length of the array, so a new sample kind needs an entry there too.
    const auto at = std::find(std::begin(order), std::end(order), k.type) - std::begin(order);
    std::vector<uint8_t> bytes{static_cast<uint8_t>(at)};
    std::vector<uint8_t> record = samples::EncodeSample(k);
    bytes.insert(bytes.end(), record.begin(), record.end());
    seeds.push_back({"further_kinds_fuzz", "kind" + std::to_string(k.type), bytes});
  }
  return seeds;
}

std::vector<Seed> FavoriteSeeds() {
  ObjItem root{};
  root.Type = kObjFolder;
  root.Object = NewFolder();
  // A reference into the root folder, so the pushes below build the tree in place. It must not be
  // used after FreeFolderItem.
  auto& items = static_cast<FolderObj*>(root.Object)->Items;
  const std::vector<samples::KindCase> kinds = samples::RoundTripKinds();
  for (size_t i = 0; i < 3; ++i) {
    ObjItem item{};
    item.Type = kinds[i].type;
    item.Object = kinds[i].make();
    items.push_back(item);
  }
  ObjItem sub{};
  sub.Type = kObjFolder;
  sub.Object = NewFolder();
  items.push_back(sub);
  // The two favorites seeds differ in their leading byte, 0 for the package and 1 for the
  // templates.
  std::vector<uint8_t> package{0};
  PackObjectTree(items, 1, 0, 1000, 7, package);
  FreeFolderItem(&root, false);

  std::vector<uint8_t> templates{1};
  CommentTemplateObj t{};
  memcpy(t.Name, "tpl", 3);
  t.Data = "text";
  PackCommentTemplate(t, templates);
  // The same template is packed again without Data, so one seed covers both the present and the
  // absent form.
  t.Data.reset();
  PackCommentTemplate(t, templates);
  return {{"favorites_fuzz", "package", package}, {"favorites_fuzz", "templates", templates}};
}

TEST(FuzzSeeds, MatchTheEncoders) {
  const char* source = getenv("DRAVIK_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  // Any value turns updating on, even 0, because just the presence of the variable is tested.
  const bool update = getenv("DRAVIK_UPDATE_SEEDS") != nullptr;
  std::vector<Seed> seeds = TransferSeeds();
  for (auto* more : {&KindSeeds, &FavoriteSeeds}) {
    std::vector<Seed> s = more();
    seeds.insert(seeds.end(), s.begin(), s.end());
  }
  for (const Seed& seed : seeds) {
    const fs::path path = fs::path(source) / "fuzz" / "corpus" / seed.target / seed.name;
    if (update) {
      fs::create_directories(path.parent_path());
      // The temporary stream closes at the end of this statement, so the read below sees the
      // finished file and an update run checks what it wrote.
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(seed.bytes.data()),
                                                  static_cast<std::streamsize>(seed.bytes.size()));
    }
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened reads as an empty vector and so fails against a seed with
    // content. EXPECT lets the loop go on, so one run reports all stale seeds.
    std::vector<uint8_t> committed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(committed, seed.bytes) << path;
  }
}

}  // namespace
