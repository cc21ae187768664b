/*
 * volrec: read the disks of the recorder family (Moro, Saba and v2.0 layouts).
 *
 * A flat C interface. Functions that open something return a handle 0..127 or -1; the
 * others return 1 on success and 0 on failure (VOLREC_GetPos returns its value or -1).
 * On failure a code is left in the process-wide last error (VOLREC_GetLastError); success
 * never clears it. Handles, channels, types, sizes and percents are compared as unsigned
 * numbers, so a negative value counts as too large.
 *
 * Times are wall-clock readings without a zone: what the recorder showed is what you get.
 */
#ifndef VOLREC_VOLREC_H
#define VOLREC_VOLREC_H

#include <stdint.h>

#if defined(__GNUC__)
#define VOLREC_API __attribute__((visibility("default")))
#else
#define VOLREC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records --------------------------------------------------------------------------- */

/* A calendar reading: full year, month 1..12, day, hour, minute, second. 24 bytes. */
typedef struct TIME_PARA {
  int32_t year;
  int32_t month;
  int32_t day;
  int32_t hour;
  int32_t minute;
  int32_t second;
} TIME_PARA;

/* One file-search result. 136 bytes. */
typedef struct FIND_DATA {
  char file_name[100];  /* the result's name; "\" turned into "/"; streams take it back */
  char start_time[16];  /* "YYYYMMDDhhmmss", NUL-terminated, rest zero */
  char end_time[16];    /* same form */
  uint32_t file_size;   /* low 32 bits of the segment's size in bytes */
} FIND_DATA;

/* One log-search result, fields in order without gaps. 68 bytes. */
typedef struct DVRLOG {
  char time[16];            /* "YYYYMMDDhhmmss" (UTC breakdown), NUL-terminated, rest zero */
  uint32_t major_type;
  uint32_t minor_type;
  char local_name[16];      /* user at the recorder, else zero */
  char remote_name[16];     /* user at a network address, else zero */
  uint32_t remote_address;  /* IPv4 of the remote party in host byte order, else 0 */
  uint32_t parameter;       /* numeric detail of some operations, else 0 */
  uint8_t detail1;          /* a small number from the entry, else 0 */
  uint8_t detail2;          /* always 0 */
  uint8_t detail3;          /* detail of alarm entries of minor type 1, else 0 */
  uint8_t detail4;          /* detail of alarm entries of minor type 2, else 0 */
} DVRLOG;

/* ---- Stream callbacks -------------------------------------------------------------------- */

#define STREAM_TYPE_HEADER 1 /* the 40-byte media header of the recording that follows */
#define STREAM_TYPE_DATA 2   /* a block of recording bytes */

typedef void (*GET_STREAM_CALLBACK)(long stream_handle, unsigned long data_type,
                                    unsigned char* data, unsigned long length,
                                    unsigned long user);
typedef void (*GET_STREAM_CALLBACK_EX)(long stream_handle, unsigned long data_type,
                                       unsigned char* data, unsigned long length, void* user);

/* ---- Error codes (VOLREC_GetLastError) --------------------------------------------------- */

#define VOLREC_ERR_ARGUMENT 1         /* argument out of range, or handle not open */
#define VOLREC_ERR_NO_MEMORY 3        /* memory for the index records */
#define VOLREC_ERR_OPEN 4             /* a file or device of the disk cannot be opened */
#define VOLREC_ERR_THREAD 5           /* a stream's worker thread cannot be created */
#define VOLREC_ERR_CHECK 6            /* an index or log file fails its check */
#define VOLREC_ERR_NO_HANDLE 7        /* all 128 handles of a table are in use */
#define VOLREC_ERR_READ 8             /* an index record cannot be read */
#define VOLREC_ERR_INDEX_DB 9         /* the v2.0 index database cannot be opened or walked */
#define VOLREC_ERR_NO_MORE_FILES 10   /* no more file results */
#define VOLREC_ERR_SET_POS_TIME 11    /* positioning by time failed */
#define VOLREC_ERR_PATH 14            /* path missing, too long, or not a recorder disk */
#define VOLREC_ERR_VERSION 15         /* layout version is not 1, 2 or 3 */
#define VOLREC_ERR_NO_MORE_LOGS 16    /* no more log results */
#define VOLREC_ERR_CALLBACK 17        /* the stream callback could not be set */
#define VOLREC_ERR_STREAM_TIME 18     /* the stream cannot be positioned by time */
#define VOLREC_ERR_LOG_SEARCH 19      /* the log search failed */

/* ---- Last error -------------------------------------------------------------------------- */

/* The code of the most recent failure in this process (0 if none yet). */
VOLREC_API uint32_t VOLREC_GetLastError(void);

/* ---- Debug output ------------------------------------------------------------------------ */

/* Receives one debug line of the library as it was formatted ("[Error]..." or "[Debug]...",
   with its own line end where it has one). Called on whichever thread wrote the line, also on
   several threads at once; it must not call VOLREC_SetDebugOutput. */
typedef void (*VOLREC_DEBUG_OUTPUT)(const char* line, void* user);

/* Routes the library's debug lines to fn with user; null (the default) discards them. The
   lines are diagnostics for people, not an interface: their wording may change. */
VOLREC_API void VOLREC_SetDebugOutput(VOLREC_DEBUG_OUTPUT fn, void* user);

/* ---- Disk information -------------------------------------------------------------------- */

#define VOLREC_COPY_MISSING 0 /* the copy cannot be opened */
#define VOLREC_COPY_DAMAGED 1 /* it can, but is short or fails its checksum */
#define VOLREC_COPY_SOUND 2

/* What identifies a disk: its layout and, on v2.0 disks, the disk information record. */
typedef struct VOLREC_DISK_INFO {
  int32_t layout;         /* 1 Moro, 2 Saba, 3 v2.0, another number index00.bin holds, or -1 */
  int32_t raw;            /* 1: a raw v2.0 disk or an image of one, 0: a folder */
  int32_t marker;         /* 1: the folder holds the ZELWS marker of Moro and Saba disks */
  int32_t info_copies[2]; /* v2.0: state of each disk information copy (VOLREC_COPY_*) */
  /* v2.0, from the first sound copy (device offsets; in a folder only the block size counts): */
  uint64_t main_log_offset;
  uint64_t cur_log_offset;
  uint64_t file_area_start;
  uint64_t file_block_size;
  uint64_t index0_offset;
  uint64_t index1_offset;
} VOLREC_DISK_INFO;

/* Recognises the disk at path (a folder, or a raw disk or image) as the searches do, and fills
   info. Reads only the few bytes that identify a disk. Returns 1 when the layout is 1, 2 or
   3; 0 otherwise, info still filled with what was found (VOLREC_ERR_ARGUMENT for a null
   argument, VOLREC_ERR_PATH when the path is not a recorder disk (also: longer than 240
   characters, or neither a file, a folder nor a device, such as a FIFO), VOLREC_ERR_OPEN or
   VOLREC_ERR_READ when index00.bin cannot be read, VOLREC_ERR_VERSION for another layout). */
VOLREC_API int VOLREC_GetDiskInfo(const char* path, VOLREC_DISK_INFO* info);

/* ---- Index check ------------------------------------------------------------------------- */

/* Checks both copies of the index of the disk that `path` lies on: the disk folder itself
   followed by "/" and anything, or any file in it (a result name, say). Returns 1 when at
   least one copy is sound, or for a v2.0 disk, which keeps no such index; 0 otherwise with
   VOLREC_ERR_PATH (null, longer than 100 characters, not a recorder disk),
   VOLREC_ERR_ARGUMENT (no "/"), VOLREC_ERR_OPEN or VOLREC_ERR_READ (index00.bin),
   VOLREC_ERR_VERSION (layout not 1, 2 or 3) or VOLREC_ERR_CHECK (no sound copy). */
VOLREC_API int VOLREC_CheckIndex(const char* path);

/* ---- File search ------------------------------------------------------------------------- */

/* Searches a disk folder or raw v2.0 disk (disk_path, at most 70 characters) for the
 * recording segments of a channel (0..64) of a recording type (0 any, 1..11) that overlap
 * the window [start, stop] (a null start is the earliest time; both in 2000..2037). The
 * whole search runs here; returns its handle 0..127 with every result ready (possibly none),
 * or -1 (VOLREC_ERR_PATH, VOLREC_ERR_ARGUMENT, VOLREC_ERR_NO_HANDLE, VOLREC_ERR_CHECK,
 * VOLREC_ERR_OPEN, VOLREC_ERR_READ, VOLREC_ERR_NO_MEMORY, ...; VOLREC_ERR_READ also when a
 * recognised disk's records cannot be used, as when a v2.0 block size is 0; VOLREC_ERR_PATH also
 * for a path of fewer than 2 characters: name a folder "f" as "./f"). Results come oldest
 * recording file first, segments in order. What the search passed over that the disk's index
 * names (a block that cannot be read, say) is told by VOLREC_FindFileLacks. */
VOLREC_API int VOLREC_FindFile(const char* disk_path, unsigned int channel, unsigned int type,
                               const TIME_PARA* start, const TIME_PARA* stop);
/* Writes the next result into *data: 1, or 0 (VOLREC_ERR_NO_MORE_FILES when none is left;
 * VOLREC_ERR_ARGUMENT for a handle above 127 or a null record; no code for a handle that is
 * not open). The file name is what VOLREC_GetStreamByFile takes. */
VOLREC_API int VOLREC_FindNextFile(int handle, FIND_DATA* data);
/* What VOLREC_FindNextFileEx tells beside the record. */
#define VOLREC_FILE_BEING_RECORDED 1 /* the segment the recorder was still writing when the disk
                                        was taken out: the file its channel records into (named
                                        by the channel's entry on Moro and Saba disks, the record
                                        after the count of an open block on v2.0 disks) */
/* As VOLREC_FindNextFile, and when flags is not null it receives the VOLREC_FILE_* bits of
 * the result (0 when none applies). */
VOLREC_API int VOLREC_FindNextFileEx(int handle, FIND_DATA* data, uint32_t* flags);
/* Ends a search and frees its remaining results: 1, or 0 with VOLREC_ERR_ARGUMENT when no
 * search is open under the handle. */
VOLREC_API int VOLREC_FindClose(int handle);

/* What a search passed over that its index names: the search goes on past each (its results,
 * their order and its return value are as they would be without this record), and this says
 * what the results therefore lack. Filtering by type or time is not among them. */
#define VOLREC_LACK_KEY_WALK 1        /* v2.0: the keys of a recording GUID could not be walked to
                                         their end (an index database leaf cannot be read); the
                                         rest of that GUID's blocks are not searched */
#define VOLREC_LACK_BLOCK_MISSING 2   /* v2.0 folder: the block file does not exist */
#define VOLREC_LACK_BLOCK_NOT_FILE 3  /* v2.0 folder: in its place is a folder, a pipe or the like */
#define VOLREC_LACK_BLOCK_UNOPENED 4  /* v2.0 folder: the block file cannot be opened */
#define VOLREC_LACK_FILE_RECORD 5     /* v2.0: the block's file record cannot be read (the block
                                         is short or unreadable) */
#define VOLREC_LACK_BLOCK_ADDRESS 6   /* v2.0: the key names no block of the file area */
#define VOLREC_LACK_SEGMENTS 7        /* segment records of a block (v2.0) or of a recording file
                                         (Moro, Saba) cannot be read */
#define VOLREC_LACK_SEGMENT_RANGE 8   /* v2.0: a segment record names bytes outside its block */
#define VOLREC_LACK_INDEX_RECORDS 9   /* Moro, Saba: file records of the index cannot be read */
#define VOLREC_LACK_NO_MEMORY 10      /* results that could not be stored for want of memory */
#define VOLREC_LACK_NONE 0xFFFFFFFFu  /* in file_number or segment: no such number applies */
#define VOLREC_LACKS_KEPT 64          /* the first this many are kept whole, the rest counted */
/* One thing passed over. */
typedef struct VOLREC_FIND_LACK {
  uint32_t reason;      /* VOLREC_LACK_* */
  uint32_t file_number; /* the block or recording file, or VOLREC_LACK_NONE */
  uint32_t segment;     /* the first segment record concerned, or VOLREC_LACK_NONE */
  uint32_t count;       /* records (or results) concerned from there on; 1 for a whole block */
  uint64_t offset;      /* where the read was asked, in `path` (on a raw disk a device offset) */
  uint64_t address;     /* v2.0: the disk address of the block as the index key names it */
  uint8_t guid[16];     /* v2.0: the GUID whose key named it; zeros on Moro and Saba disks */
  char path[260];       /* the file read: the block file, the raw disk or the index copy */
} VOLREC_FIND_LACK;
/* What the search under `handle` passed over: when total is not null it receives how many
 * things were passed over in all (0 for a search that lacks nothing); when lack is not null it
 * receives the one of that index (0 first) among the first VOLREC_LACKS_KEPT, in the order the
 * search met them. Returns 1, or 0 with VOLREC_ERR_ARGUMENT when no search is open under the
 * handle, VOLREC_ERR_NO_MORE_FILES when lack is given and index is not below the number kept
 * (total is still written). Results already handed out or not change nothing here; it may be
 * called at any time before VOLREC_FindClose, from any thread that could call
 * VOLREC_FindNextFile on the handle. */
VOLREC_API int VOLREC_FindFileLacks(int handle, uint32_t index, VOLREC_FIND_LACK* lack,
                                    uint64_t* total);

/* ---- Log search -------------------------------------------------------------------------- */

/* Search modes of VOLREC_FindLog. */
#define LOG_SEARCH_ALL 0          /* every entry after 2000-01-01 00:00:00; types and times ignored */
#define LOG_SEARCH_BY_TYPE 1      /* major/minor (0 = any) over the whole time range */
#define LOG_SEARCH_BY_TIME 2      /* every type between start and end */
#define LOG_SEARCH_BY_TYPE_TIME 3 /* both */

/* Searches the event log of a disk folder or raw v2.0 disk (disk_path, at most 70
 * characters) and keeps up to 2000 matching entries, oldest store first. Both start and end
 * are needed; a null end counts as a window past 2037 and is refused. Moro disks leave out
 * entries exactly at start or end, Saba and v2.0 disks keep them. Returns the handle 0..127
 * or -1 (VOLREC_ERR_PATH, VOLREC_ERR_ARGUMENT, VOLREC_ERR_NO_HANDLE, VOLREC_ERR_CHECK,
 * VOLREC_ERR_NO_MORE_LOGS for an empty Moro log, VOLREC_ERR_LOG_SEARCH, ...). What the search
 * passed over (entries a block's walk did not reach, a store cut short) is told by
 * VOLREC_FindLogLacks. */
VOLREC_API int VOLREC_FindLog(const char* disk_path, unsigned char search_mode,
                              unsigned int major_type, unsigned int minor_type,
                              TIME_PARA* start, TIME_PARA* end);
/* Writes the next result into *log: 1, or 0 (VOLREC_ERR_NO_MORE_LOGS when none is left,
 * VOLREC_ERR_ARGUMENT for a bad handle or a null record). */
VOLREC_API int VOLREC_FindNextLog(int handle, DVRLOG* log);
/* Ends a search and frees its remaining results: 1, or 0 when no search is open under the
 * handle (VOLREC_ERR_ARGUMENT only for a handle above 127). */
VOLREC_API int VOLREC_FindLogClose(int handle);

/* What a log search passed over: the search goes on past each (its results, their order and its
 * return value are as they would be without this record), and this says what the results
 * therefore lack. Filtering by type or time, and the most a search keeps, are not among them. */
#define VOLREC_LOG_LACK_ENTRIES_AFTER_END 1 /* Saba, v2.0: a block's entries end at an entry of major
                                               type 0 whose time lies in the window, and entries
                                               follow it in the block: they are not read (a window
                                               starting after that entry's time reads them) */
#define VOLREC_LOG_LACK_STORE_CUT 2         /* Saba, v2.0: the store ends inside an entry (its last
                                               bytes are the start of an entry cut by its end) */
#define VOLREC_LOG_LACK_BLOCK_PAST_END 3    /* Saba, v2.0: the header records a span for a block
                                               that lies wholly past the store's end */
#define VOLREC_LOG_LACK_ENTRY_LENGTH 4      /* Saba, v2.0: an entry's variable part is longer than
                                               1102 bytes, so where the next entry starts is not
                                               known: the rest of its block is not read */
#define VOLREC_LOG_STORE_MAIN 0             /* in store: the main log */
#define VOLREC_LOG_STORE_CURRENT 1          /* in store: the current log */
/* One thing passed over. */
typedef struct VOLREC_LOG_LACK {
  uint32_t reason; /* VOLREC_LOG_LACK_* */
  uint32_t store;  /* VOLREC_LOG_STORE_* */
  uint32_t block;  /* the block of the store (0 first, by its place in the store) */
  uint32_t reserved;
  uint64_t offset; /* in `path` (on a raw disk a device offset): the entry the block's entries end
                      at, the start of the cut entry or of the entry of that length, or the
                      block's start */
  uint64_t bytes;  /* the bytes concerned: of the entries after the end that were not read, of
                      the cut entry that are there, of the block from the entry of that length
                      on, as far as the store holds it; 0 for a block past the end */
  TIME_PARA time;  /* the time of the entry the entries end at, of the cut entry or of the entry
                      of that length (zeros when cut off), the earliest the header records
                      for a block past the end */
  char path[260];  /* the file read: the store's file, or the raw disk */
} VOLREC_LOG_LACK;
/* What the log search under `handle` passed over, as VOLREC_FindFileLacks tells it of a file
 * search: when total is not null it receives how many things were passed over in all (0 for a
 * search that lacks nothing); when lack is not null it receives the one of that index (0 first)
 * among the first VOLREC_LACKS_KEPT, in the order the search met them. Returns 1, or 0 with
 * VOLREC_ERR_ARGUMENT when no search is open under the handle, VOLREC_ERR_NO_MORE_LOGS when lack
 * is given and index is not below the number kept (total is still written). Results already
 * handed out or not change nothing here; it may be called at any time before
 * VOLREC_FindLogClose, from any thread that could call VOLREC_FindNextLog on the handle. */
VOLREC_API int VOLREC_FindLogLacks(int handle, uint32_t index, VOLREC_LOG_LACK* lack,
                                   uint64_t* total);

/* ---- Streams ----------------------------------------------------------------------------- */

/* The 40-byte media header delivered first (STREAM_TYPE_HEADER), little-endian, no gaps.
 * For Saba and v2.0 recordings the library builds it with the values shown; a Moro
 * recording carries its own header, which is passed on unchanged. */
typedef struct MEDIA_INFO_HEADER {
  char magic[4];                 /*  0: "RTVB" */
  uint16_t version;              /*  4: 0x0101 */
  uint16_t reserved1;            /*  6: 0 */
  uint16_t system_format;        /*  8: 2, a program stream */
  uint16_t video_type;           /* 10: 2 MPEG-2, 3 MPEG-4, 0x0100 H.264, 4 or 1 private */
  uint16_t audio_type;           /* 12: 0x7111, 0x7110, 0x7260 or 0x7221 */
  uint8_t audio_channels;        /* 14: 1 */
  uint8_t audio_bits_per_sample; /* 15: 16 */
  uint32_t audio_sample_rate;    /* 16: 32000 */
  uint32_t audio_bit_rate;       /* 20: 32000 */
  uint8_t reserved2[16];         /* 24: 0 */
} MEDIA_INFO_HEADER;

/*
 * A stream delivers the bytes of one recording segment (by file) or of every recording of a
 * channel within a time window on up to four disks (by time) to a callback: first the
 * 40-byte media header (STREAM_TYPE_HEADER), then blocks of at most block_size_kb * 1024
 * bytes (STREAM_TYPE_DATA), the last block of a segment shortened to what is left. A by-time
 * stream sends a header before each segment. There is no end-of-stream call: VOLREC_GetPos
 * reports 100 at the end and 200 once a recording could not be opened, positioned or read.
 *
 * Callback contract:
 *  - Data calls, and the header calls of the stream itself, come from the stream's worker
 *    thread, one call at a time. The only call on another thread is the header call that
 *    VOLREC_SetGetStreamCallBack / VOLREC_SetStreamCallBackEx make, on the thread that called
 *    them, before they return, while the worker is parked between two blocks.
 *  - stream_handle is the stream's handle; data belongs to the library and is valid only
 *    during the call; user is the value given with the callback (the unsigned long user value
 *    for GET_STREAM_CALLBACK, the pointer for GET_STREAM_CALLBACK_EX). If both kinds of
 *    callback are set, GET_STREAM_CALLBACK is used. With no callback set nothing is read.
 *  - No lock of the library is held during a callback.
 *
 * Threads and waits:
 *  - Any thread may call any stream function on any handle, also from inside a callback, on
 *    the callback's own stream or on others; no combination of these calls deadlocks.
 *  - Calls that wait for a stream's worker: VOLREC_GetStreamPause with 1,
 *    VOLREC_SetGetStreamCallBack and VOLREC_SetStreamCallBackEx (until the worker is parked
 *    between two blocks), VOLREC_Stop (until the worker has ended and is joined), and
 *    VOLREC_GetStreamPause with 0 (until a parked worker runs again, which is always short).
 *    VOLREC_SetPos and VOLREC_SetPosByTime wait only for the stream's position lock, which is
 *    held for a read and for the search of a time, never during a callback. VOLREC_GetPos
 *    never waits.
 *  - A wait that could never end is not begun: on the stream's own worker (a callback
 *    steering its own stream), or when that worker waits itself, directly or through other
 *    streams, for the stream whose callback is calling. The call then returns at once: a
 *    pause takes effect before the stream's next delivery, a new callback receives the
 *    following calls, and a stopped stream delivers nothing more, its handle is closed at
 *    once and its worker is joined as soon as it has ended (by a later stream call, or when
 *    the library is unloaded).
 *  - When VOLREC_Stop returns after its wait, no thread of the library runs for that stream;
 *    when the library is unloaded (or the process exits, also through exit() in a callback)
 *    every worker but the one that is exiting has been joined.
 *  - A call that races VOLREC_Stop on the same handle either fails as on a handle that is
 *    not open (VOLREC_ERR_ARGUMENT where that call sets one) or completes on the stream,
 *    which stays alive until the call returns. A handle is given to a new stream only once
 *    the old stream's worker is gone.
 */

/* Streams the segment named by a file-search result (file_path, at most 100 characters),
 * starting start_offset bytes into it. block_size_kb 1..100. Returns the handle or -1. A
 * name that is not a search result's, or one naming a recording file or segment the disk's
 * index does not hold, is refused with VOLREC_ERR_READ: it never streams another one. */
VOLREC_API int VOLREC_GetStreamByFile(const char* file_path, unsigned int block_size_kb,
                                      unsigned int start_offset, GET_STREAM_CALLBACK callback,
                                      unsigned long user);
/* As VOLREC_GetStreamByFile with a pointer user value. block_size_kb 1..100. */
VOLREC_API int VOLREC_GetStreamByFileEx(const char* file_path, unsigned int block_size_kb,
                                        unsigned int start_offset,
                                        GET_STREAM_CALLBACK_EX callback, void* user);
/* Streams every recording of a channel (0..64) between start and stop from up to four disks
 * (null entries are skipped; each at most 240 characters, else VOLREC_ERR_PATH), in the
 * order of their start times, narrowed to the window. A null start stands for 2000-01-01
 * 00:00:01. block_size_kb 1..100. The handle or -1. */
VOLREC_API int VOLREC_GetStreamByTime(const char* const disk_paths[4], const TIME_PARA* start,
                                      const TIME_PARA* stop, int channel,
                                      unsigned int block_size_kb, GET_STREAM_CALLBACK callback,
                                      unsigned long user);
/* As VOLREC_GetStreamByTime with a pointer user value. */
VOLREC_API int VOLREC_GetStreamByTimeEx(const char* const disk_paths[4], const TIME_PARA* start,
                                        const TIME_PARA* stop, int channel,
                                        unsigned int block_size_kb,
                                        GET_STREAM_CALLBACK_EX callback, void* user);
/* Replaces the callback (null removes it); a new callback receives the current media header
 * on the calling thread first. Also resumes a paused stream. 1 or 0. */
VOLREC_API int VOLREC_SetGetStreamCallBack(int handle, GET_STREAM_CALLBACK callback);
VOLREC_API int VOLREC_SetStreamCallBackEx(int handle, GET_STREAM_CALLBACK_EX callback);
/* Moves a by-file stream to the key frame of a time; by-time streams cannot be positioned
 * (VOLREC_ERR_SET_POS_TIME). 1 or 0. */
VOLREC_API int VOLREC_SetPosByTime(int handle, const TIME_PARA* time);
/* Moves a by-file stream to percent (0..100) of its segment. 1 or 0. */
VOLREC_API int VOLREC_SetPos(int handle, unsigned int percent);
/* By file: percent delivered, 100 at the end or for an empty segment, 200 once the
 * recording could not be opened, positioned or read (the worker has then ended). By time: 0
 * while running, 100 once finished, 200 once a recording could not be opened, positioned or
 * read (a read failure moves on to the next segment; the others end the stream). -1 for a
 * handle that is not open. */
VOLREC_API int VOLREC_GetPos(int handle);
/* pause 1: returns once the worker is parked between two blocks (see the waits above); 0:
 * lets it run again. */
VOLREC_API int VOLREC_GetStreamPause(int handle, unsigned int pause);
/* Stops the stream (also a paused one), joins its worker (see the waits above) and frees the
 * handle. 1, or 0 with VOLREC_ERR_ARGUMENT when no stream is open under the handle. */
VOLREC_API int VOLREC_Stop(int handle);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VOLREC_VOLREC_H */
