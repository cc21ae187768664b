/*
 * volrec recovery: recordings and log entries that are still on a disk but that its live
 * index no longer reaches (records past a file's last segment, file records outside the
 * ring, blocks no key names (with the channel of keys left in freed or unreachable blocks
 * of the index database, where they agree), segment records past a block's count, log slots
 * and blocks outside the live ring), and everything still readable where the index or a log
 * header fails its check and the live search gives nothing. Kept apart from the live
 * searches: nothing found here ever appears in the results of VOLREC_FindFile or
 * VOLREC_FindLog, and every item carries the evidence it was admitted on.
 *
 * An item is admitted only when its record's own fields are plausible, its byte range lies
 * inside the recording file or block it names, the stream at its start begins where a pack
 * (program streams) or a frame group (Moro) begins, its first key frame's time agrees with
 * the record, and none of its bytes belong to a live recording. What is left open is said by
 * the checks it passed and by how far its stream parses.
 */
#ifndef VOLREC_RECOVER_H
#define VOLREC_RECOVER_H

#include <stdint.h>

#include "volrec/volrec.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VOLREC_CHANNEL_UNKNOWN 0xFFFFFFFFu

/* Where an item was found (VOLREC_RECOVERED_FILE.source, VOLREC_RECOVERED_LOG.source). */
#define VOLREC_FOUND_PAST_LAST_SEGMENT 1 /* Moro/Saba: segment record past a file's last index */
#define VOLREC_FOUND_OUTSIDE_RING 2      /* Moro/Saba: file record outside the live ring */
#define VOLREC_FOUND_UNREFERENCED_BLOCK 3 /* v2.0: a block no live key names */
#define VOLREC_FOUND_PAST_SEGMENT_COUNT 4 /* v2.0: segment record past its block's count */
#define VOLREC_FOUND_LOG_SLOT 5           /* Moro log: a slot outside the live range */
#define VOLREC_FOUND_LOG_BLOCK 6          /* Saba/v2.0 current log: a block outside the ring */
#define VOLREC_FOUND_LOG_TAIL 7           /* Saba/v2.0 log: past the used part of a block */
#define VOLREC_FOUND_PAST_LIVE_END 8 /* Moro/Saba: a stream in a recording file past its last
                                        live segment, with no record: the channel is unknown,
                                        the times are the stream's own key frames', and the
                                        name ("...//rb99_FFFFF_OOOOOOOO_LLLLLLLL.mp4") carries
                                        the byte range. Graded medium at most (nothing but
                                        the stream vouches for it), low with one key frame or
                                        when its stream does not parse whole (a Moro item's
                                        last frame has no length: it parses to its header).
                                        A Moro item's stream opens with 40 zero bytes: its
                                        own media header is not known. */
#define VOLREC_FOUND_STALE_KEY 9          /* v2.0: a block no live key names, its channel given
                                             by a key left in a free or unreachable block of
                                             the index database (key_copy, key_block) */
#define VOLREC_FOUND_BLOCK_WITHOUT_RECORDS 14 /* v2.0: a stream in a block whose own records
                                                cannot be read (its file, or the disk, ends
                                                before them, or they are unreadable), so the
                                                live search gives nothing of it. The times are
                                                the stream's own key frames'; the channel is the
                                                one the key naming the block gives, for a run
                                                that starts at the block's first byte or goes on
                                                in time from the run before it, else unknown
                                                (an earlier cycle of the block). The name
                                                ("...//rb99_BBBBB_OOOOOOOO_LLLLLLLL.mp4")
                                                carries the block and the byte range within it.
                                                Graded as VOLREC_FOUND_PAST_LIVE_END. */
/* Where the live search gives nothing because the index fails its check, the scan counts
 * nothing as live (VOLREC_CHECK_NOT_LIVE then says only that no other item gives its bytes)
 * and takes what the damaged structures still hold. Such items are graded by their own
 * stream's checks alone, as every other source is (a record of a failing copy adds no
 * grade); a record held by both copies is one item, and bytes a record gives are not given
 * again as a VOLREC_FOUND_PAST_LIVE_END item (which then may start at the file's first
 * byte). */
#define VOLREC_FOUND_UNCHECKED_INDEX 10 /* Moro/Saba: a segment record of an index copy that
                                           fails its check (record_file names the copy), while
                                           neither copy passes; the channel is the one its
                                           file and channel records give the file (unknown
                                           where they disagree), and the name
                                           ("...//rb99_...") carries the byte range, since
                                           no sound copy can be read by the record's name */
#define VOLREC_FOUND_UNOPENED_INDEX_DB 11 /* v2.0: a block's own segment record while the index
                                             database cannot be opened or walked; the channel
                                             is the one keys in leaves of either tree copy
                                             that pass their own block checksum give it
                                             (stale_keys, key_*), else unknown */
#define VOLREC_FOUND_LOG_UNCHECKED 12 /* a log slot or block whose header fails its check: no
                                         part of it is live and no span is known (graded
                                         medium at most) */
#define VOLREC_FOUND_LOG_UNSEARCHED 13 /* Saba/v2.0: a block of the log store whose header
                                          passes while the other store's fails, so that the
                                          live log search gives neither */

/* What a finished search had to scan without (VOLREC_GetRecoveredFileFlags,
 * VOLREC_GetRecoveredLogFlags): the structure failed its check, so nothing of it was taken
 * as live and everything found was scanned without it. */
#define VOLREC_SCANNED_WITHOUT_INDEX 0x01 /* no index copy passes its check (Moro/Saba), or the
                                             index database cannot be opened or walked (v2.0) */
#define VOLREC_SCANNED_WITHOUT_LOG_HEADER 0x02     /* the log header (Moro) or the main log's
                                                      header (Saba/v2.0) fails its check */
#define VOLREC_SCANNED_WITHOUT_CUR_LOG_HEADER 0x04 /* the current log's header fails its check */
#define VOLREC_SCANNED_BESIDE_LOG_HEADER 0x08      /* Saba/v2.0: a log store whose header passes,
                                                      scanned whole as the other's fails */

/* Checks an item passed (bits of .checks). */
#define VOLREC_CHECK_RECORD 0x01      /* the record's own fields are plausible */
#define VOLREC_CHECK_RANGE 0x02       /* its byte range lies inside its file or block */
#define VOLREC_CHECK_STREAM_START 0x04 /* a pack / frame group begins at its start */
#define VOLREC_CHECK_FIRST_TIME 0x08  /* the first key frame's time agrees with its start */
#define VOLREC_CHECK_LAST_TIME 0x10   /* the last key frame's time agrees with its end */
#define VOLREC_CHECK_NOT_LIVE 0x20    /* none of its bytes belong to a live recording */
#define VOLREC_CHECK_INTACT 0x40      /* the stream parses to the end of its range */
#define VOLREC_CHECK_LOG_TYPE 0x100   /* log: a major and minor type the log tables know */
#define VOLREC_CHECK_LOG_TIME 0x200   /* log: its time lies in the span its block records */
#define VOLREC_CHECK_LOG_CHAIN 0x400  /* log: the next entry also decodes (or the block ends) */

/* What keys left in free or unreachable blocks of the index database say of an item's
 * block (VOLREC_RECOVERED_FILE.stale_keys). */
#define VOLREC_STALE_KEYS_NONE 0     /* none names its block */
#define VOLREC_STALE_KEYS_CHANNEL 1  /* they name one channel, the item's */
#define VOLREC_STALE_KEYS_CONFLICT 2 /* they name different channels: the channel is left
                                        unknown; key_* is the first of them */

/* Confidence grades, from the checks. */
#define VOLREC_CONFIDENCE_LOW 1
#define VOLREC_CONFIDENCE_MEDIUM 2
#define VOLREC_CONFIDENCE_HIGH 3

typedef struct VOLREC_RECOVERED_FILE {
  char file_name[100];    /* a name VOLREC_GetStreamByFile takes ("...//rcCC_..."; CC is 99
                             when the channel is unknown), or a byte-range name "...//rb99_..."
                             (VOLREC_FOUND_PAST_LIVE_END, VOLREC_FOUND_UNCHECKED_INDEX,
                             VOLREC_FOUND_BLOCK_WITHOUT_RECORDS) */
  char start_time[16];    /* "YYYYMMDDhhmmss" as in FIND_DATA */
  char end_time[16];
  uint32_t channel;       /* or VOLREC_CHANNEL_UNKNOWN */
  uint32_t layout;        /* 1 Moro, 2 Saba, 3 v2.0 */
  uint32_t record_type;   /* the record's type byte */
  uint32_t encoder;       /* the record's encoder byte (0 for Moro) */
  uint32_t file_number;   /* recording file or block */
  uint32_t segment;       /* segment record index */
  uint32_t source;        /* VOLREC_FOUND_* */
  uint32_t checks;        /* VOLREC_CHECK_* passed */
  uint32_t confidence;    /* VOLREC_CONFIDENCE_* */
  uint32_t reserved;
  char record_file[64];   /* the file holding the record ("index00.bin", "vyd00012.mp4"), or
                             "" when it is the disk itself (raw v2.0) */
  uint64_t record_offset; /* byte offset of the record in record_file (or on the disk) */
  uint64_t data_start;    /* the recording's byte range: in its recording file (folders) or */
  uint64_t data_end;      /* on the disk (raw v2.0), end exclusive */
  uint64_t intact_end;    /* the stream parses from data_start up to here */
  uint32_t stale_keys;    /* VOLREC_STALE_KEYS_* (v2.0) */
  uint32_t key_copy;      /* the tree copy holding that key: 0 the first (INDEX00.bin), 1 the
                             second (INDEX01.bin) */
  uint64_t key_block;     /* its block in that copy */
  uint64_t key_offset;    /* byte offset of its key group in the copy's file (or on the disk) */
} VOLREC_RECOVERED_FILE;

typedef struct VOLREC_RECOVERED_LOG {
  DVRLOG log;             /* the entry, mapped as the live log search maps it */
  uint32_t source;        /* VOLREC_FOUND_LOG_* */
  uint32_t checks;        /* VOLREC_CHECK_LOG_* passed */
  uint32_t confidence;    /* VOLREC_CONFIDENCE_* */
  uint32_t reserved;
  char record_file[64];   /* "logFile.bin", "logCurFile.bin", "logMainFile.bin", or "" for the
                             raw disk itself */
  uint64_t offset;        /* byte offset of the entry in record_file (or on the disk) */
} VOLREC_RECOVERED_LOG;

/* Searches a disk (as VOLREC_FindFile takes it) for recoverable recordings of a channel
 * (0..64, or VOLREC_CHANNEL_UNKNOWN for every channel, unknown ones included) that overlap
 * [start, stop] (null: no bound). The whole scan runs here; returns a handle 0..127 with
 * every item ready, or -1 (VOLREC_ERR_PATH, VOLREC_ERR_ARGUMENT, VOLREC_ERR_NO_HANDLE,
 * VOLREC_ERR_OPEN, VOLREC_ERR_READ, ...). An index that fails its check (no sound copy, or
 * a v2.0 index database that cannot be opened or walked) is no error: the disk is then
 * scanned without it (VOLREC_FOUND_UNCHECKED_INDEX, VOLREC_FOUND_UNOPENED_INDEX_DB).
 * Items come in the order of the disk's structures. */
VOLREC_API int VOLREC_FindRecoveredFile(const char* disk_path, unsigned int channel,
                                        const TIME_PARA* start, const TIME_PARA* stop);
/* The next item: 1, or 0 (VOLREC_ERR_NO_MORE_FILES; VOLREC_ERR_ARGUMENT for a bad handle
 * or a null record). */
VOLREC_API int VOLREC_FindNextRecoveredFile(int handle, VOLREC_RECOVERED_FILE* item);
/* 1, or 0 with VOLREC_ERR_ARGUMENT when nothing is open under the handle. */
VOLREC_API int VOLREC_FindRecoveredFileClose(int handle);
/* The VOLREC_SCANNED_* flags of an open search (0: every structure passed its check), or -1
 * with VOLREC_ERR_ARGUMENT when nothing is open under the handle. */
VOLREC_API int VOLREC_GetRecoveredFileFlags(int handle);

/* Searches a disk's event log for entries outside its live part within [start, stop]
 * (null: no bound). No limit on the number of items. A handle or -1 (VOLREC_ERR_PATH,
 * VOLREC_ERR_ARGUMENT, VOLREC_ERR_NO_HANDLE, VOLREC_ERR_LOG_SEARCH when no log can be
 * read). A header that fails its check is no error: its store is then scanned whole (VOLREC_FOUND_LOG_UNCHECKED), and since the live log search then gives
 * nothing, the other store whole too (VOLREC_FOUND_LOG_UNSEARCHED). */
VOLREC_API int VOLREC_FindRecoveredLog(const char* disk_path, const TIME_PARA* start,
                                       const TIME_PARA* stop);
/* The next item: 1, or 0 (VOLREC_ERR_NO_MORE_LOGS; VOLREC_ERR_ARGUMENT). */
VOLREC_API int VOLREC_FindNextRecoveredLog(int handle, VOLREC_RECOVERED_LOG* item);
VOLREC_API int VOLREC_FindRecoveredLogClose(int handle);
/* As VOLREC_GetRecoveredFileFlags, for a log search. */
VOLREC_API int VOLREC_GetRecoveredLogFlags(int handle);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VOLREC_RECOVER_H */
