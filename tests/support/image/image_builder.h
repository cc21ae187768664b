// Forensic images of fixture disks, made with the field's own tools as an examiner would
// make them: mkfs.vfat and mcopy (FAT, no mount), mke2fs -d (ext4), sfdisk (DOS and GPT
// tables), ewfacquire (E01), qemu-img (VMDK, VHD), affconvert (AFF) and split. Images are
// sparse where the tools allow it. mkntfs and ntfscp (ntfs-3g) make NTFS.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace volrec::test {

// Runs a shell command line; throws std::runtime_error with its output when it fails.
void run_tool(const std::string& command);
// True when the program is on the PATH (or in /sbin, /usr/sbin).
bool have_tool(const std::string& name);

// (folder on the host, folder in the file system: "/DVR", or "/" for its root)
using FolderPlacement = std::pair<std::string, std::string>;

// A FAT file system image (fat_bits 16 or 32) of size_mib holding the folders' files.
void make_fat_image(const std::string& image, unsigned size_mib, const std::vector<FolderPlacement>& folders,
                    int fat_bits = 32);
// An ext4 file system image of size_mib holding the folders' files.
void make_ext4_image(const std::string& image, unsigned size_mib, const std::vector<FolderPlacement>& folders);

// An NTFS file system image of size_mib holding one folder's files at its root (mkntfs,
// ntfscp: no mount).
void make_ntfs_image(const std::string& image, unsigned size_mib, const std::string& folder);

// A partition: the file whose bytes it holds (a file system image or a raw disk) and its
// table type (sfdisk's: "c" FAT32 and "83" Linux for DOS, a GUID or "L" for GPT).
struct PartitionPlan {
  std::string content;
  std::string type;
};
struct PartitionLayout {
  uint64_t start = 0, length = 0;  // bytes
};
// A disk image with a DOS or GPT table and the partitions in order, 1 MiB aligned; returns
// where each lies.
std::vector<PartitionLayout> make_partitioned_image(const std::string& image, bool gpt,
                                                    const std::vector<PartitionPlan>& parts);

// An E01 set target.E01, target.E02, ... (ewfacquire -u), with MD5 and SHA1 stored.
// compression: "none", "deflate:fast", ...
void make_e01(const std::string& raw, const std::string& target, const std::string& compression,
              uint64_t segment_bytes);
// prefix.001, prefix.002, ... of `bytes` each, as split(1) cuts them (sparse when bytes is whole MiB).
void make_split(const std::string& raw, const std::string& prefix, uint64_t bytes);
// qemu-img convert to "vmdk" or "vpc" (VHD).
void make_qemu_image(const std::string& raw, const std::string& out, const std::string& format);
void make_aff(const std::string& raw, const std::string& out);

}  // namespace volrec::test
