// Recorder disks read straight from images: every operation on every image gives the same
// results, bytes and errors as on the disk the image was made from; damaged images fail
// where they are damaged and name what could not be read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "reliability/operations.h"
#include "runtime/hooks.h"
#include "runtime/image.h"
#include "support/image/image_builder.h"
#include "volrec/image.h"

namespace volrec {
namespace {

using test::FixtureDisk;
using test::Outcome;

// Every image is built once for the whole build: ctest runs each test in a process of its
// own, and the tools take seconds. The images go to a folder of the build tree, made under
// a lock and stamped with this binary; the source disks are rebuilt per process (they take
// milliseconds) so that no process reads files another is writing.
struct Built {
  test::TempDir dir;
  std::string cache;
  FixtureDisk saba, moro, v20_folder, v20_raw;
  std::string fat_saba, fat_saba_e01, fat_saba_aff, ntfs_moro, ext_moro_vhd, dos_split, dos_e01, gpt_vmdk;
  std::string dos_raw;  // the DOS image itself, for damaging copies of it
  std::vector<test::PartitionLayout> dos_parts;

  Built() {
    saba = test::make_saba_disk(mkdir(dir.file("saba")));
    moro = test::make_moro_disk(mkdir(dir.file("moro")));
    v20_folder = test::make_v20_folder(mkdir(dir.file("v20f")));
    v20_raw = test::make_v20_image(mkdir(dir.file("v20r")));
    const char* build = std::getenv("VOLREC_BUILD_DIR");
    cache = build ? mkdir(std::string(build) + "/test-images") : dir.path();
    fat_saba = at("fat_saba.img");
    fat_saba_e01 = at("fat_saba.E01");
    ext_moro_vhd = at("ext_moro.vhd");
    dos_raw = at("dos.img");
    dos_e01 = at("dos.E01");
    dos_split = at("dos.raw.001");
    gpt_vmdk = at("gpt.vmdk");
    const int lock = ::open(at("lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    ::flock(lock, LOCK_EX);
    const std::string stamp = binary_stamp();
    if (std::filesystem::exists(at("stamp")) && test::read_file(at("stamp")) == test::Bytes(stamp.begin(), stamp.end())) {
      dos_parts = partitions_of(dos_raw);
    } else {
      make_images();
      test::write_file(at("stamp"), stamp);
    }
    if (std::filesystem::exists(at("fat_saba.aff"))) fat_saba_aff = at("fat_saba.aff");
    if (std::filesystem::exists(at("ntfs_moro.img"))) ntfs_moro = at("ntfs_moro.img");
    ::flock(lock, LOCK_UN);
    ::close(lock);
  }

  void make_images() {
    test::make_fat_image(fat_saba, 40, {{saba.root, "/DVR"}});
    test::make_e01(fat_saba, at("fat_saba"), "deflate:fast", 1ull << 30);
    std::filesystem::remove(at("fat_saba.aff"));
    if (test::have_tool("affconvert")) test::make_aff(fat_saba, at("fat_saba.aff"));

    std::filesystem::remove(at("ntfs_moro.img"));
    if (test::have_tool("mkntfs") && test::have_tool("ntfscp")) test::make_ntfs_image(at("ntfs_moro.img"), 16, moro.root);

    const std::string ext_moro = at("ext_moro.img");
    test::make_ext4_image(ext_moro, 16, {{moro.root, "/REC/DISK1"}});
    test::make_qemu_image(ext_moro, ext_moro_vhd, "vpc");

    // DOS: a v2.0 folder in FAT32, then a raw v2.0 disk.
    const std::string fat_v20 = at("fat_v20.img");
    test::make_fat_image(fat_v20, 40, {{v20_folder.root, "/"}});
    dos_parts = test::make_partitioned_image(dos_raw, false, {{fat_v20, "c"}, {v20_raw.device_map.begin()->second, "83"}});
    test::make_e01(dos_raw, at("dos"), "deflate:fast", 1ull << 30);
    test::make_split(dos_raw, at("dos.raw"), 128ull << 20);

    // GPT: Saba in ext4 two folders down, Moro at the root of a FAT32.
    const std::string ext_saba = at("ext_saba.img"), fat_moro = at("fat_moro.img");
    test::make_ext4_image(ext_saba, 16, {{saba.root, "/cases/DVR"}});
    test::make_fat_image(fat_moro, 40, {{moro.root, "/"}});
    const std::string gpt = at("gpt.img");
    test::make_partitioned_image(gpt, true, {{ext_saba, "L"}, {fat_moro, "L"}});
    test::make_qemu_image(gpt, gpt_vmdk, "vmdk");
  }

  // The partitions of the DOS image, as its table gives them.
  static std::vector<test::PartitionLayout> partitions_of(const std::string& image) {
    std::vector<test::PartitionLayout> out;
    for (int i = 0; i < 2; ++i) {
      const uint64_t entry = 446 + 16 * i;
      auto u32 = [&](uint64_t at) {
        uint32_t v = 0;
        for (int k = 3; k >= 0; --k) v = v << 8 | test::get_byte(image, at + k);
        return v;
      };
      out.push_back({uint64_t{u32(entry + 8)} * 512, uint64_t{u32(entry + 12)} * 512});
    }
    return out;
  }

  static std::string binary_stamp() {
    struct stat st {};
    ::stat("/proc/self/exe", &st);
    return std::to_string(st.st_mtime) + " " + std::to_string(st.st_size) + "\n";
  }

  std::string at(const std::string& name) const { return cache + "/" + name; }
  static std::string mkdir(const std::string& path) {
    std::filesystem::create_directories(path);
    return path;
  }
};

Built& built() {
  static Built b;
  return b;
}

// An image opened for a test, closed with it.
struct OpenImage {
  VOLREC_IMAGE* image = nullptr;
  std::string why;
  explicit OpenImage(const std::string& path) {
    char text[1024];
    image = VOLREC_OpenImage(path.c_str(), text, sizeof text);
    why = text;
  }
  ~OpenImage() { VOLREC_CloseImage(image); }
  VOLREC_IMAGE_INFO info() const {
    VOLREC_IMAGE_INFO i{};
    VOLREC_GetImageInfo(image, &i);
    return i;
  }
  VOLREC_IMAGE_DISK disk(unsigned n) const {
    VOLREC_IMAGE_DISK d{};
    VOLREC_GetImageDisk(image, n - 1, &d);
    return d;
  }
  std::vector<std::string> problems() const {
    std::vector<std::string> out;
    char text[1024];
    for (uint32_t i = 0; i < info().problems; ++i)
      if (VOLREC_GetImageProblem(image, i, text, sizeof text) == 1) out.push_back(text);
    return out;
  }
  // The fixture disk `source` as it lies in the image as disk n.
  FixtureDisk as(const FixtureDisk& source, unsigned n) const {
    FixtureDisk d = source;
    d.path = disk(n).path;
    d.raw = false;
    d.device_map.clear();
    return d;
  }
};

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// Result names differ only in the disk path they start with.
std::vector<std::string> normalised(std::vector<std::string> items, const std::string& path) {
  for (auto& s : items)
    for (size_t at; (at = s.find(path)) != std::string::npos;) s.replace(at, path.size(), "DISK");
  return items;
}

Outcome run_on_source(const FixtureDisk& source, const test::Operation& op) {
  test::DiskSession session(source);
  return op.run(source);
}

struct ImageCase {
  const char* name;
  std::string Built::*image;
  unsigned disk;
  FixtureDisk Built::*source;
};
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

const ImageCase kImageCases[] = {
    {"fat32_raw_saba", &Built::fat_saba, 1, &Built::saba},
    {"fat32_e01_saba", &Built::fat_saba_e01, 1, &Built::saba},
    {"fat32_aff_saba", &Built::fat_saba_aff, 1, &Built::saba},
    {"ext4_vhd_moro", &Built::ext_moro_vhd, 1, &Built::moro},
    {"ntfs_raw_moro", &Built::ntfs_moro, 1, &Built::moro},
    {"dos_split_v20_folder", &Built::dos_split, 1, &Built::v20_folder},
    {"dos_split_v20_raw", &Built::dos_split, 2, &Built::v20_raw},
    {"dos_e01_v20_folder", &Built::dos_e01, 1, &Built::v20_folder},
    {"dos_e01_v20_raw", &Built::dos_e01, 2, &Built::v20_raw},
    {"gpt_vmdk_saba_in_ext4", &Built::gpt_vmdk, 1, &Built::saba},
    {"gpt_vmdk_moro_in_fat32", &Built::gpt_vmdk, 2, &Built::moro},
};

class ImageEquivalence : public ::testing::TestWithParam<std::tuple<ImageCase, test::Operation>> {};

TEST_P(ImageEquivalence, SameResultsBytesAndErrorsAsTheSourceDisk) {
  const auto& [c, op] = GetParam();
  Built& b = built();
  if ((b.*c.image).empty()) GTEST_SKIP() << "the tool to make this image is not installed";
  const FixtureDisk& source = b.*c.source;
  const Outcome want = run_on_source(source, op);
  OpenImage img(b.*c.image);
  ASSERT_NE(img.image, nullptr) << img.why;
  ASSERT_GE(img.info().disks, c.disk) << joined(img.problems());
  EXPECT_EQ(img.disk(c.disk).layout, source.layout);
  const FixtureDisk disk = img.as(source, c.disk);
  const Outcome got = op.run(disk);
  EXPECT_EQ(got.ok, want.ok);
  EXPECT_EQ(got.error, want.error);
  EXPECT_EQ(normalised(got.items, disk.path), normalised(want.items, source.path));
  EXPECT_EQ(got.final_pos, want.final_pos);
  EXPECT_TRUE(got.ended);
  if (op.run == test::op_stream_positioned) {
    // How much comes before the pause takes hold is the worker's race; what follows the
    // moves is not.
    ASSERT_EQ(got.segments.size(), want.segments.size());
    EXPECT_TRUE(got.segments.back() == want.segments.back());
  } else {
    EXPECT_EQ(got.segments, want.segments);
    EXPECT_TRUE(got.data == want.data) << got.data.size() << " bytes, want " << want.data.size();
  }
  EXPECT_TRUE(want.ok || op.run == test::op_check_index) << "the source disk itself fails";
}

INSTANTIATE_TEST_SUITE_P(EveryImage, ImageEquivalence,
                         ::testing::Combine(::testing::ValuesIn(kImageCases), ::testing::ValuesIn(test::all_operations())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

TEST(ImageListing, FormatsPartitionsFileSystemsAndDisks) {
  Built& b = built();
  OpenImage e01(b.dos_e01);
  ASSERT_NE(e01.image, nullptr) << e01.why;
  const VOLREC_IMAGE_INFO i = e01.info();
  EXPECT_STREQ(i.format, "E01");
  EXPECT_EQ(i.size, test::file_size(b.dos_raw));
  EXPECT_EQ(i.partitions, 2u);
  EXPECT_EQ(i.file_systems, 1u);
  EXPECT_EQ(i.disks, 2u);
  EXPECT_EQ(i.problems, 0u) << joined(e01.problems());
  ASSERT_EQ(i.hashes, 2u);
  VOLREC_IMAGE_HASH h;
  ASSERT_EQ(VOLREC_GetImageHash(e01.image, 0, &h), 1);
  EXPECT_STREQ(h.algorithm, "MD5");
  EXPECT_EQ(std::strlen(h.value), 32u);
  VOLREC_IMAGE_PARTITION p;
  ASSERT_EQ(VOLREC_GetImagePartition(e01.image, 1, &p), 1);
  EXPECT_EQ(p.start, b.dos_parts[1].start);
  EXPECT_EQ(p.file_system, -1);
  VOLREC_IMAGE_FILE_SYSTEM fs;
  ASSERT_EQ(VOLREC_GetImageFileSystem(e01.image, 0, &fs), 1);
  EXPECT_STREQ(fs.type, "FAT32");
  EXPECT_EQ(fs.partition, 1u);
  EXPECT_EQ(e01.disk(1).raw, 0);
  EXPECT_STREQ(e01.disk(1).folder, "/");
  EXPECT_EQ(e01.disk(2).raw, 1);
  EXPECT_EQ(e01.disk(2).partition, 2u);
  EXPECT_EQ(e01.disk(2).offset, b.dos_parts[1].start);
  EXPECT_EQ(VOLREC_GetImageDisk(e01.image, 2, nullptr), 0);
  EXPECT_EQ(VOLREC_GetLastError(), static_cast<uint32_t>(VOLREC_ERR_ARGUMENT));

  OpenImage split(b.dos_split);
  ASSERT_NE(split.image, nullptr) << split.why;
  EXPECT_STREQ(split.info().format, "split raw");
  EXPECT_EQ(split.info().segments, 2u);
  OpenImage vmdk(b.gpt_vmdk);
  ASSERT_NE(vmdk.image, nullptr) << vmdk.why;
  EXPECT_STREQ(vmdk.info().format, "VMDK");
  EXPECT_STREQ(vmdk.disk(1).folder, "/cases/DVR");
  EXPECT_STREQ(vmdk.disk(2).folder, "/");
}

TEST(ImageListing, TwoOpensOfOneImageHaveTheirOwnDiskPathsAndClosingEndsThem) {
  OpenImage a(built().fat_saba_e01), b(built().fat_saba_e01);
  ASSERT_NE(a.image, nullptr);
  ASSERT_NE(b.image, nullptr);
  const std::string pa = a.disk(1).path, pb = b.disk(1).path;
  EXPECT_NE(pa, pb);
  VOLREC_DISK_INFO info;
  EXPECT_EQ(VOLREC_GetDiskInfo(pa.c_str(), &info), 1);
  VOLREC_CloseImage(a.image);
  a.image = nullptr;
  EXPECT_EQ(VOLREC_GetDiskInfo(pa.c_str(), &info), 0);
  EXPECT_EQ(VOLREC_GetDiskInfo(pb.c_str(), &info), 1);
}

TEST(ImageSeam, ReadsOfImageDisksPassTheRuntimeHooks) {
  OpenImage img(built().dos_e01);
  ASSERT_NE(img.image, nullptr);
  const FixtureDisk disk = img.as(built().v20_raw, 2);
  std::vector<std::string> seen;
  std::mutex mu;
  runtime::Hooks audit;
  audit.on_read = [&](const std::string& path, uint64_t, uint64_t) {
    std::lock_guard<std::mutex> lk(mu);
    seen.push_back(path);
  };
  {
    runtime::ScopedHooks hooks(audit);
    EXPECT_TRUE(test::op_find_log(disk).ok);
  }
  ASSERT_FALSE(seen.empty());
  for (const auto& p : seen) EXPECT_EQ(p.rfind(disk.path, 0), 0u) << p;

  runtime::Hooks faults;
  faults.fail_reads_from = 1;
  runtime::ScopedHooks hooks(faults);
  EXPECT_FALSE(test::op_find_log(disk).ok);
  EXPECT_EQ(runtime::counts().open_files, 0u);
}

// A search opens a raw disk inside an image once, as it opens a raw disk file: the index
// database reads both its copies through that open. The results are the source disk's.
TEST(ImageSeam, ASearchOpensARawDiskInAnImageOnce) {
  const FixtureDisk& source = built().v20_raw;
  const Outcome want = run_on_source(source, {"find_file", test::op_find_file});
  ASSERT_TRUE(want.ok);
  for (const std::string Built::*image : {&Built::dos_e01, &Built::dos_split}) {
    OpenImage img(built().*image);
    ASSERT_NE(img.image, nullptr) << img.why;
    const FixtureDisk disk = img.as(source, 2);
    SCOPED_TRACE(img.info().format);
    std::vector<std::string> opened;
    runtime::Hooks audit;
    audit.on_open = [&](const char* path, unsigned) { opened.push_back(path); };
    Outcome got;
    {
      runtime::ScopedHooks hooks(audit);
      got = test::op_find_file(disk);
      EXPECT_EQ(runtime::counts().open_files, 0u);
    }
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(normalised(got.items, disk.path), normalised(want.items, source.path));
    EXPECT_EQ(opened, (std::vector<std::string>{disk.path + "//ZELWS", disk.path}));
  }
}

// Bytes this process has read through read(2) and its kin so far.
uint64_t bytes_read_so_far() {
  std::FILE* f = std::fopen("/proc/self/io", "r");
  if (f == nullptr) return 0;
  char key[64];
  unsigned long long v = 0, rchar = 0;
  while (std::fscanf(f, "%63s %llu", key, &v) == 2)
    if (std::strcmp(key, "rchar:") == 0) rchar = v;
  std::fclose(f);
  return rchar;
}

TEST(ImageListing, OpeningATwoTerabyteImageReadsOnlyWhatItNeeds) {
  test::TempDir dir;
  const std::string image = dir.file("big.img");
  test::run_tool("truncate -s 2T '" + image + "'");
  test::run_tool("printf 'label: gpt\nstart=2048, size=81920, type=L\nstart=83968, type=L\n' | sfdisk -q '" + image + "'");
  test::run_tool("dd if='" + built().fat_saba + "' of='" + image + "' bs=1M seek=1 conv=notrunc,sparse status=none");
  const uint64_t before = bytes_read_so_far();
  OpenImage img(image);
  const uint64_t read = bytes_read_so_far() - before;
  ASSERT_NE(img.image, nullptr) << img.why;
  EXPECT_EQ(img.info().size, 2ull << 40);
  EXPECT_EQ(img.info().partitions, 2u);
  ASSERT_EQ(img.info().disks, 1u) << joined(img.problems());
  EXPECT_STREQ(img.disk(1).folder, "/DVR");
  EXPECT_LT(read, 16ull << 20) << "bytes read to open the image";
  RecordProperty("bytes_read", std::to_string(read));
}

// Streams of two disks of one image, and two streams of one disk, at once: the image's
// one lock keeps the Sleuth Kit and libewf to one reader at a time, and each gets its bytes.
TEST(ImageThreads, StreamsOfOneImageAtOnceGiveWhatEachGivesAlone) {
  OpenImage img(built().dos_e01);
  ASSERT_NE(img.image, nullptr);
  const FixtureDisk folder = img.as(built().v20_folder, 1), raw = img.as(built().v20_raw, 2);
  const Outcome want_folder = test::op_stream_by_time(folder), want_raw = test::op_stream_by_time(raw);
  ASSERT_TRUE(want_folder.ok);
  ASSERT_FALSE(want_raw.data.empty());
  std::vector<Outcome> got(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] { got[i] = test::op_stream_by_time(i % 2 ? raw : folder); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(got[i].data == (i % 2 ? want_raw : want_folder).data);
    EXPECT_EQ(got[i].final_pos, 100);
  }
}

// ---- Damaged images ----------------------------------------------------------------------

// A small Saba disk in FAT16, stored uncompressed in an E01 of 1 MiB segments, so that its
// bytes can be found and damaged in the segment files.
struct SmallE01 {
  test::TempDir dir;
  FixtureDisk saba;
  std::string e01;
  SmallE01() {
    std::filesystem::create_directories(dir.file("saba"));
    saba = test::make_saba_disk(dir.file("saba"));
    const std::string fat = dir.file("fat16.img");  // small enough to store uncompressed
    test::make_fat_image(fat, 16, {{saba.root, "/DVR"}}, 16);
    test::make_e01(fat, dir.file("small"), "none", 1ull << 20);
    e01 = dir.file("small.E01");
  }
};

// Where `needle` lies in the files of the set: (file, offset), or ("", 0).
std::pair<std::string, uint64_t> find_in_set(const std::string& dir, const test::Bytes& needle) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().string();
    if (name.find(".E0") == std::string::npos) continue;
    const test::Bytes all = test::read_file(name);
    auto it = std::search(all.begin(), all.end(), needle.begin(), needle.end());
    if (it != all.end()) return {name, static_cast<uint64_t>(it - all.begin())};
  }
  return {"", 0};
}

TEST(DamagedImage, AChunkFailingItsChecksumFailsTheReadsThereAndVerification) {
  SmallE01 s;
  const std::string first = test::first_result(s.saba);
  FixtureDisk one = s.saba;
  one.stream_name = first;
  const Outcome sound = test::op_stream_by_file(one);
  ASSERT_TRUE(sound.ok);
  ASSERT_GT(sound.data.size(), 8000u);
  // Damage a byte inside the recording's first segment.
  const test::Bytes needle(sound.data.begin() + 4096, sound.data.begin() + 4096 + 64);
  const auto [file, at] = find_in_set(s.dir.path(), needle);
  ASSERT_FALSE(file.empty());
  test::set_byte(file, at + 10, static_cast<unsigned char>(test::get_byte(file, at + 10) ^ 0x5A));

  OpenImage img(s.e01);
  ASSERT_NE(img.image, nullptr) << img.why;
  ASSERT_EQ(img.info().disks, 1u) << joined(img.problems());
  FixtureDisk disk = img.as(s.saba, 1);
  disk.stream_name = disk.path + first.substr(s.saba.path.size());
  const Outcome got = test::op_stream_by_file(disk);
  EXPECT_EQ(got.final_pos, 200);
  ASSERT_LT(got.data.size(), sound.data.size());
  // What was delivered is what the disk holds: nothing unread is handed on.
  EXPECT_TRUE(std::equal(got.data.begin(), got.data.end(), sound.data.begin()));
  EXPECT_LE(got.data.size(), 4096u + 10u);

  VOLREC_IMAGE_VERIFY v;
  EXPECT_EQ(VOLREC_VerifyImage(img.image, nullptr, nullptr, &v), 0);
  EXPECT_EQ(VOLREC_GetLastError(), static_cast<uint32_t>(VOLREC_ERR_CHECK));
  EXPECT_GT(v.bad_bytes, 0u);
  EXPECT_EQ(v.stored, 2u);
}

TEST(DamagedImage, VerifyOfASoundImageMatchesWhatItStores) {
  OpenImage img(built().fat_saba_e01);
  ASSERT_NE(img.image, nullptr);
  uint64_t last = 0;
  auto progress = [](uint64_t done, uint64_t, void* user) {
    *static_cast<uint64_t*>(user) = done;
    return 1;
  };
  VOLREC_IMAGE_VERIFY v;
  EXPECT_EQ(VOLREC_VerifyImage(img.image, progress, &last, &v), 1);
  EXPECT_EQ(v.stored, 2u);
  EXPECT_EQ(v.matched, 2u);
  EXPECT_EQ(v.bad_bytes, 0u);
  EXPECT_EQ(last, img.info().size);
}

// An AFF image stores the MD5 and SHA1 of its media as segments: they are listed, and verify
// gives them again from the media.
TEST(DamagedImage, AnAffImageListsAndVerifiesItsStoredHashes) {
  if (built().fat_saba_aff.empty()) GTEST_SKIP() << "affconvert is not installed";
  OpenImage img(built().fat_saba_aff);
  ASSERT_NE(img.image, nullptr) << img.why;
  ASSERT_EQ(img.info().hashes, 2u);
  VOLREC_IMAGE_HASH h;
  ASSERT_EQ(VOLREC_GetImageHash(img.image, 0, &h), 1);
  EXPECT_STREQ(h.algorithm, "MD5");
  VOLREC_IMAGE_VERIFY v;
  EXPECT_EQ(VOLREC_VerifyImage(img.image, nullptr, nullptr, &v), 1);
  EXPECT_EQ(v.stored, 2u);
  EXPECT_EQ(v.matched, 2u);
  ASSERT_GE(v.computed_count, 1u);
  EXPECT_STREQ(v.computed[0].value, h.value);
}

TEST(DamagedImage, AMissingE01SegmentIsNamedAndNothingItHeldIsHandedOn) {
  SmallE01 s;
  std::vector<Outcome> sound;
  for (const auto& op : test::all_operations()) sound.push_back(op.run(s.saba));
  const std::string gone = s.dir.file("small.E02");
  ASSERT_TRUE(std::filesystem::exists(s.dir.file("small.E03")));
  std::filesystem::remove(gone);
  OpenImage img(s.e01);
  ASSERT_NE(img.image, nullptr) << img.why;
  EXPECT_NE(joined(img.problems()).find(gone), std::string::npos) << joined(img.problems());
  if (img.info().disks == 0) return;  // the folder itself lay in the missing segment
  const FixtureDisk disk = img.as(s.saba, 1);
  size_t i = 0;
  for (const auto& op : test::all_operations()) {
    const Outcome got = op.run(disk);
    const Outcome& want = sound[i++];
    SCOPED_TRACE(op.name);
    EXPECT_TRUE(got.ended);
    // A positioned stream's bytes before its moves depend on the worker's pace.
    const bool positioned = op.run == test::op_stream_positioned;
    const test::Bytes& g = positioned && !got.segments.empty() ? got.segments.back() : got.data;
    const test::Bytes& w = positioned && !want.segments.empty() ? want.segments.back() : want.data;
    if (got.ok && got.final_pos != 200) {
      // Complete, then it must be the sound result.
      EXPECT_EQ(normalised(got.items, disk.path), normalised(want.items, s.saba.path));
      EXPECT_TRUE(g == w);
    } else {
      ASSERT_LE(g.size(), w.size());
      EXPECT_TRUE(std::equal(g.begin(), g.end(), w.begin()));
    }
  }
}

TEST(DamagedImage, AMissingSplitSegmentIsNamed) {
  test::TempDir dir;
  const std::string raw = dir.file("disk.img");
  test::write_file(raw, test::pattern(7, 3 << 20));
  test::make_split(raw, dir.file("disk"), 1 << 20);
  std::filesystem::remove(dir.file("disk.002"));
  OpenImage img(dir.file("disk.001"));
  EXPECT_EQ(img.image, nullptr);
  EXPECT_EQ(VOLREC_GetLastError(), static_cast<uint32_t>(VOLREC_ERR_IMAGE));
  EXPECT_NE(img.why.find(dir.file("disk.002")), std::string::npos) << img.why;
  OpenImage later(dir.file("disk.003"));
  EXPECT_EQ(later.image, nullptr);
  EXPECT_NE(later.why.find("first segment"), std::string::npos) << later.why;
}

// A copy that stopped inside a middle segment of a split set: the bytes of the segments after
// it cannot be placed. Nothing is read from the wrong place; the media ends with that segment.
TEST(DamagedImage, ASplitSegmentCutShortEndsTheMediaThere) {
  test::TempDir dir;
  const std::string raw = dir.file("disk.img");
  const test::Bytes bytes = test::pattern(7, 4 << 20);
  test::write_file(raw, bytes);
  test::make_split(raw, dir.file("disk"), 1 << 20);
  std::filesystem::resize_file(dir.file("disk.002"), 1 << 19);
  OpenImage img(dir.file("disk.001"));
  ASSERT_NE(img.image, nullptr) << img.why;
  const std::string problems = joined(img.problems());
  EXPECT_NE(problems.find("segment " + dir.file("disk.002") + " holds 524288 bytes, fewer than the 1048576 of the "
                          "other segments: it is cut short"),
            std::string::npos)
      << problems;
  EXPECT_NE(problems.find("read to byte 1572864 only"), std::string::npos) << problems;
  EXPECT_EQ(img.info().size, 1572864u);
  std::string why;
  const auto image = runtime::Image::open(dir.file("disk.001"), &why);
  ASSERT_NE(image, nullptr) << why;
  std::vector<unsigned char> got(1 << 20);
  EXPECT_EQ(image->read(1 << 20, got.data(), got.size()), 1 << 19);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + (1 << 19), bytes.begin() + (1 << 20)));
  EXPECT_EQ(image->read(1572864, got.data(), 512), 0);
  // The last segment may be shorter: that is where a set ends.
  std::filesystem::remove(dir.file("disk.002"));
  std::filesystem::remove(dir.file("disk.003"));
  std::filesystem::remove(dir.file("disk.004"));
  test::make_split(raw, dir.file("disk"), 1 << 20);
  std::filesystem::resize_file(dir.file("disk.004"), 1000);
  OpenImage whole(dir.file("disk.001"));
  ASSERT_NE(whole.image, nullptr) << whole.why;
  EXPECT_EQ(joined(whole.problems()).find("cut short"), std::string::npos) << joined(whole.problems());
  EXPECT_EQ(whole.info().size, (3u << 20) + 1000u);
}

// A VMDK reads its media from the extent files its descriptor names. A single-file VMDK
// renamed beside another of its old name is read from that other: both are named, and the
// problem says so. A VMDK read from itself names only itself.
TEST(DamagedImage, AVmdkReadFromAnotherFileNamesIt) {
  test::TempDir dir;
  const std::string raw = dir.file("disk.img"), other = dir.file("other.img");
  test::write_file(raw, test::pattern(3, 2 << 20));
  test::write_file(other, test::pattern(4, 2 << 20));
  test::make_qemu_image(raw, dir.file("first.vmdk"), "vmdk");
  std::filesystem::rename(dir.file("first.vmdk"), dir.file("renamed.vmdk"));
  test::make_qemu_image(other, dir.file("first.vmdk"), "vmdk");
  OpenImage renamed(dir.file("renamed.vmdk"));
  ASSERT_NE(renamed.image, nullptr) << renamed.why;
  EXPECT_EQ(renamed.info().segments, 2u);
  char text[1024];
  ASSERT_EQ(VOLREC_GetImageSegment(renamed.image, 1, text, sizeof text), 1);
  EXPECT_EQ(std::string(text), dir.file("first.vmdk"));
  EXPECT_NE(joined(renamed.problems()).find("the descriptor inside " + dir.file("renamed.vmdk") + " names " +
                                            dir.file("first.vmdk") + " as the file of its data"),
            std::string::npos)
      << joined(renamed.problems());
  OpenImage itself(dir.file("first.vmdk"));
  ASSERT_NE(itself.image, nullptr) << itself.why;
  EXPECT_EQ(itself.info().segments, 1u);
  EXPECT_EQ(joined(itself.problems()).find("descriptor"), std::string::npos) << joined(itself.problems());
}

struct TableDamage {
  const char* name;
  void (*damage)(const std::string& image, const std::vector<test::PartitionLayout>& parts);
  const char* problem;  // what the problem line names
  unsigned disks;       // still found; the last is the raw v2.0 disk
};

const TableDamage kTableDamages[] = {
    {"an entry pointing past the image's end",
     [](const std::string& image, const std::vector<test::PartitionLayout>&) {
       test::set_byte(image, 446 + 32 + 4, 0x83);
       test::set_u32(image, 446 + 32 + 8, 0x7FFFFFF0);
       test::set_u32(image, 446 + 32 + 12, 2048);
     },
     "partition 3", 2},
    {"file system of the first partition zeroed",
     [](const std::string& image, const std::vector<test::PartitionLayout>& parts) {
       test::write_at(image, parts[0].start, test::Bytes(4096, 0));
     },
     "partition 1", 1},
    {"first entry refused by the table reader",
     [](const std::string& image, const std::vector<test::PartitionLayout>&) {
       test::set_u32(image, 446 + 8, 0x7FFFFFF0);
     },
     "partition table cannot be read", 0},
};

void PrintTo(const TableDamage& d, std::ostream* os) { *os << d.name; }

class DamagedTable : public ::testing::TestWithParam<TableDamage> {};

TEST_P(DamagedTable, IsNamedAndTheOtherDisksAreStillFound) {
  Built& b = built();
  test::TempDir dir;
  const std::string copy = dir.file("dos.img");
  test::run_tool("cp --sparse=always '" + b.dos_raw + "' '" + copy + "'");
  GetParam().damage(copy, b.dos_parts);
  OpenImage img(copy);
  ASSERT_NE(img.image, nullptr) << img.why;
  EXPECT_NE(joined(img.problems()).find(GetParam().problem), std::string::npos) << joined(img.problems());
  ASSERT_EQ(img.info().disks, GetParam().disks) << joined(img.problems());
  if (GetParam().disks == 0) return;
  EXPECT_EQ(img.disk(GetParam().disks).raw, 1);
  const Outcome got = test::op_find_file(img.as(b.v20_raw, GetParam().disks));
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.items.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedTable, ::testing::ValuesIn(kTableDamages), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

TEST(DamagedImage, AFileOfNoKnownFormatOpensAsARawImageWithoutDisks) {
  test::TempDir dir;
  const std::string f = dir.file("notes.bin");
  test::write_file(f, test::pattern(3, 100000));
  OpenImage img(f);
  ASSERT_NE(img.image, nullptr) << img.why;
  EXPECT_STREQ(img.info().format, "raw");
  EXPECT_EQ(img.info().disks, 0u);
  OpenImage none(dir.file("absent.E01"));
  EXPECT_EQ(none.image, nullptr);
  EXPECT_NE(none.why.find("absent.E01"), std::string::npos);
}

// An acquisition that stopped leaves its last segment file cut short; a copy that stopped, any
// of them. The set still opens, but the cut file's chunks cannot be read: the problem says so.
TEST(DamagedImage, ACutSegmentFileIsNamedAsSuch) {
  struct Case {
    bool first;        // the first segment file, else the last
    bool remove;       // removed, else cut in half
    const char* says;  // in the problems
    unsigned disks;
  };
  const Case cases[] = {
      {false, false, "a segment file of the E01 set is cut short or damaged, or segment ", 1},
      {true, false, " may be missing: what the segment files hold ends at byte 0 of ", 0},
      {false, true, " may be missing: what the segment files hold ends at byte ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.says));
    SmallE01 s;
    std::vector<std::string> segments;
    for (const auto& e : std::filesystem::directory_iterator(s.dir.file("")))
      if (e.path().extension().string().rfind(".E", 0) == 0) segments.push_back(e.path().string());
    std::sort(segments.begin(), segments.end());
    ASSERT_GE(segments.size(), 3u);
    const std::string& cut = c.first ? segments.front() : segments.back();
    if (c.remove)
      std::filesystem::remove(cut);
    else
      std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
    OpenImage img(s.e01);
    ASSERT_NE(img.image, nullptr) << img.why;
    const std::string problems = joined(img.problems());
    EXPECT_NE(problems.find(c.says), std::string::npos) << problems;
    // Removed, the last segment is the one named missing.
    if (c.remove) {
      EXPECT_NE(problems.find("segment " + cut + " may be missing"), std::string::npos) << problems;
    }
    EXPECT_EQ(img.info().disks, c.disks);
    // Every read either gives the acquired bytes or fails: libewf hands zeros for the chunks a
    // cut file lacks, and grows one failing range as they are read.
    std::string why;
    const auto image = runtime::Image::open(s.e01, &why);
    ASSERT_NE(image, nullptr) << why;
    const test::Bytes acquired = test::read_file(s.dir.file("fat16.img"));
    ASSERT_EQ(image->size(), acquired.size());
    constexpr size_t kStep = 32768;
    std::vector<unsigned char> got(kStep);
    uint64_t failed = 0, wrong = 0, first_failed = acquired.size();
    for (uint64_t at = 0; at < acquired.size(); at += kStep) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kStep, acquired.size() - at));
      if (image->read(at, got.data(), n) != static_cast<long long>(n)) {
        failed += n;
        first_failed = std::min(first_failed, at);
        continue;
      }
      if (!std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n), acquired.begin() + static_cast<std::ptrdiff_t>(at)))
        ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    // What fails is everything from the first chunk the files lack on, and the problem says
    // where that is: past it nothing is asked of libewf, which keeps a buffer of each such chunk.
    EXPECT_EQ(failed, acquired.size() - first_failed);
    EXPECT_NE(problems.find("what the segment files hold ends at byte " + std::to_string(first_failed) + " of " +
                            std::to_string(acquired.size()) + ", and reads past it fail"),
              std::string::npos)
        << problems;
    VOLREC_IMAGE_VERIFY v{};
    uint64_t untried = 0;
    EXPECT_EQ(VOLREC_VerifyImageEx(img.image, nullptr, nullptr, &v, &untried), 0);
    EXPECT_EQ(v.bad_bytes, failed);
    constexpr uint64_t kVerifyStep = 1 << 20;  // verification reads a MiB at a time
    EXPECT_EQ(untried, acquired.size() - std::min<uint64_t>(acquired.size(), (first_failed + kVerifyStep - 1) / kVerifyStep * kVerifyStep));
  }
  SmallE01 sound;
  OpenImage img(sound.e01);
  EXPECT_EQ(img.info().problems, 0u) << joined(img.problems());
}

}  // namespace
}  // namespace volrec
