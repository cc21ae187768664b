/*
 * volrec images: read the recorder disks inside a forensic image (E01, split raw, AFF, VHD,
 * VMDK, or a plain raw file) directly, read-only, without mounting or copying anything.
 *
 * VOLREC_OpenImage lists what the image holds: its format, size and stored hashes, its
 * partitions (DOS or GPT), the file systems found (FAT, exFAT, NTFS, ext) and the recorder
 * disks: a v2.0 raw disk at the start of the image or of a partition, or a folder of a file
 * system holding index00.bin or ZELDISK00.bin. Each recorder disk gets a disk path that every
 * function of volrec.h accepts (searches, logs, streams, the index check, the disk
 * information) while the image is open. Closing the image makes its disk paths fail to open;
 * streams and searches already under way finish reading first. The functions here may be
 * called from any thread; an image must not be closed while another call on it is under way.
 */
#ifndef VOLREC_IMAGE_H
#define VOLREC_IMAGE_H

#include <stdint.h>

#include "volrec/volrec.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VOLREC_ERR_IMAGE 20 /* the image cannot be opened or read (a segment missing, ...) */

typedef struct VOLREC_IMAGE VOLREC_IMAGE;

typedef struct VOLREC_IMAGE_INFO {
  char format[16];       /* "raw", "split raw", "E01", "AFF", "VHD" or "VMDK" */
  uint64_t size;         /* bytes of media the image holds */
  uint32_t sector_size;  /* bytes */
  uint32_t segments;     /* image files of the set (VOLREC_GetImageSegment) */
  uint32_t hashes;       /* stored hashes (VOLREC_GetImageHash) */
  uint32_t partitions;   /* allocated partitions of its table, 0 without one */
  uint32_t file_systems; /* file systems that could be opened */
  uint32_t disks;        /* recorder disks found */
  uint32_t problems;     /* what could not be read (VOLREC_GetImageProblem) */
} VOLREC_IMAGE_INFO;

typedef struct VOLREC_IMAGE_HASH {
  char algorithm[16]; /* "MD5", "SHA1", "SHA256" */
  char value[132];    /* lower-case hex */
} VOLREC_IMAGE_HASH;

typedef struct VOLREC_IMAGE_PARTITION {
  uint32_t number;        /* 1.. in table order */
  uint64_t start;         /* byte offset on the image */
  uint64_t length;        /* bytes */
  char description[64];   /* the table's name for its type */
  int32_t file_system;    /* index of its file system, or -1 */
} VOLREC_IMAGE_PARTITION;

typedef struct VOLREC_IMAGE_FILE_SYSTEM {
  uint32_t partition; /* the partition's number, 0 for a file system over the whole image */
  uint64_t offset;    /* byte offset on the image */
  char type[16];      /* "FAT32", "exFAT", "NTFS", "ext4", ... */
} VOLREC_IMAGE_FILE_SYSTEM;

typedef struct VOLREC_IMAGE_DISK {
  char path[72];       /* the disk path the functions of volrec.h take */
  int32_t layout;      /* 1 Moro, 2 Saba, 3 v2.0 */
  int32_t raw;         /* 1: a raw v2.0 disk, 0: a folder in a file system */
  uint32_t partition;  /* the partition's number, 0 for the whole image */
  int32_t file_system; /* index of the file system (folders), else -1 */
  uint64_t offset;     /* raw: byte offset of the disk on the image; folders: that of the fs */
  uint64_t length;     /* raw: bytes of the disk */
  char folder[256];    /* folders: the folder inside the file system, "/" for its root */
} VOLREC_IMAGE_DISK;

/* Opens an image file (the first segment of a set) and looks for recorder disks in it. A
   file of no known image format opens as a raw image. Returns null on failure
   (VOLREC_ERR_ARGUMENT, VOLREC_ERR_IMAGE, VOLREC_ERR_NO_MEMORY) with the reason in why (may be
   null; why_size bytes, NUL-terminated). What could not be read inside an image that opened
   (a damaged partition table or file system, a missing segment) is listed as problems, and
   the disks elsewhere in the image are still found. */
VOLREC_API VOLREC_IMAGE* VOLREC_OpenImage(const char* path, char* why, uint32_t why_size);
/* Unregisters the image's disk paths and releases it (null is ignored). */
VOLREC_API void VOLREC_CloseImage(VOLREC_IMAGE* image);

/* Each returns 1 with the record filled, or 0 with VOLREC_ERR_ARGUMENT for a null argument
   or an index past the count in VOLREC_IMAGE_INFO. */
VOLREC_API int VOLREC_GetImageInfo(const VOLREC_IMAGE* image, VOLREC_IMAGE_INFO* info);
VOLREC_API int VOLREC_GetImageHash(const VOLREC_IMAGE* image, uint32_t index, VOLREC_IMAGE_HASH* hash);
VOLREC_API int VOLREC_GetImagePartition(const VOLREC_IMAGE* image, uint32_t index,
                                        VOLREC_IMAGE_PARTITION* partition);
VOLREC_API int VOLREC_GetImageFileSystem(const VOLREC_IMAGE* image, uint32_t index,
                                         VOLREC_IMAGE_FILE_SYSTEM* file_system);
VOLREC_API int VOLREC_GetImageDisk(const VOLREC_IMAGE* image, uint32_t index, VOLREC_IMAGE_DISK* disk);
/* The name of a segment file, or one problem line, into text (size bytes, NUL-terminated,
   cut short when it does not fit). */
VOLREC_API int VOLREC_GetImageSegment(const VOLREC_IMAGE* image, uint32_t index, char* text, uint32_t size);
VOLREC_API int VOLREC_GetImageProblem(const VOLREC_IMAGE* image, uint32_t index, char* text, uint32_t size);

/* Progress of VOLREC_VerifyImage: bytes read so far and in all; return 0 to stop. */
typedef int (*VOLREC_VERIFY_PROGRESS)(uint64_t done, uint64_t total, void* user);

typedef struct VOLREC_IMAGE_VERIFY {
  uint32_t stored;   /* stored hashes compared */
  uint32_t matched;  /* of those, the ones the media's bytes give again */
  uint64_t bad_bytes; /* bytes in chunks failing their checksums, missing, or unreadable */
  uint32_t computed_count;
  VOLREC_IMAGE_HASH computed[3]; /* MD5, SHA1 and SHA256 of the media */
} VOLREC_IMAGE_VERIFY;

/* Reads the whole media and recomputes its hashes, comparing them with the stored ones.
   Returns 1 when every stored hash matches and nothing failed to read, 0 otherwise (the
   record still filled; VOLREC_ERR_CHECK for a mismatch or bad chunks, VOLREC_ERR_ARGUMENT,
   VOLREC_ERR_NO_MEMORY, VOLREC_ERR_IMAGE when stopped). An image without stored hashes gives
   1 with stored 0. progress may be null; it is called on the calling thread. */
VOLREC_API int VOLREC_VerifyImage(VOLREC_IMAGE* image, VOLREC_VERIFY_PROGRESS progress, void* user,
                                  VOLREC_IMAGE_VERIFY* result);
/* As VOLREC_VerifyImage; *untried_bytes (when not null) receives how many of bad_bytes were
   not read at all. In an E01 set whose segment files are cut short or missing, libewf can give
   nothing past the first chunk they lack and keeps a buffer of every such chunk read, for
   good; the bytes from there to the media's end are not read and are counted as unreadable
   (the image's problems say where that is). */
VOLREC_API int VOLREC_VerifyImageEx(VOLREC_IMAGE* image, VOLREC_VERIFY_PROGRESS progress, void* user,
                                    VOLREC_IMAGE_VERIFY* result, uint64_t* untried_bytes);

/* A file of a disk as the library reads it, so that a host can hash what a search read: a
   file under a disk folder, a raw disk, or the same under a disk path of an open image
   (VOLREC_IMAGE_DISK.path, "/" and the file's name). Opened read-only. */
typedef struct VOLREC_DISK_FILE VOLREC_DISK_FILE;
/* Null on failure (VOLREC_ERR_ARGUMENT for a null path, VOLREC_ERR_OPEN, VOLREC_ERR_NO_MEMORY). */
VOLREC_API VOLREC_DISK_FILE* VOLREC_OpenDiskFile(const char* path);
/* Up to size bytes from offset into buffer: the count read, 0 at the file's end, or -1 when the
   read fails (VOLREC_ERR_ARGUMENT, VOLREC_ERR_READ). */
VOLREC_API int64_t VOLREC_ReadDiskFile(VOLREC_DISK_FILE* file, uint64_t offset, void* buffer, uint32_t size);
/* Null is ignored. */
VOLREC_API void VOLREC_CloseDiskFile(VOLREC_DISK_FILE* file);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VOLREC_IMAGE_H */
