/*
 * volrec index database: the two-copy B+ tree that indexes the recordings of a v2.0 disk.
 *
 * A database is two copies of one tree. In a folder they are the files "INDEX00.bin" and
 * "INDEX01.bin", each tree starting at byte 0; on a raw disk (or an image of one) both lie in
 * the device itself, at the two tree offsets of the disk information record.
 *
 * Opening a database to read it:
 *
 *   STOR_DATABASE_T db;
 *   memset(&db, 0, sizeof db);            // zero iOpenMode = read-only
 *   // folder form
 *   snprintf(db.struTree[0].szPath, sizeof db.struTree[0].szPath, "%s//%s", dir, "INDEX00.bin");
 *   snprintf(db.struTree[1].szPath, sizeof db.struTree[1].szPath, "%s//%s", dir, "INDEX01.bin");
 *   db.struTree[0].lStartOff = db.struTree[1].lStartOff = 0;
 *   // raw form: the device path in both entries, the two tree offsets as lStartOff
 *   if (stor_db_open(&db) == 0) {
 *     uint8_t guid[16];
 *     stor_btree_fill_first_guid(guid);
 *     while (stor_btree_get_guid_in_turn(&db, guid) == 0) {   // -3: no more, -1: error
 *       STOR_BTREE_SEARCH_T s;
 *       stor_btree_init_search(&s);
 *       while (stor_btree_get_key_by_guid(&db, &s, guid) == 0)
 *         use(s.pstruKeyGroup->struKey.lKeyId);
 *     }
 *   }
 *   stor_db_close(&db);                     // also after a failed open
 *
 * A read-only open never writes. When the copies disagree (power was lost during an update)
 * it prints which copy is complete and serves every search from that copy; so it does when
 * one copy holds a block failing its check (a write torn by the power loss) and the other
 * reads whole. Two damaged copies, or a copy that cannot be opened, fail the open.
 * Set iOpenMode to STOR_DB_OPEN_WRITE to open both copies for writing: the open then
 * reconciles the copies (or, when one copy holds a damaged block and the other reads whole,
 * first rebuilds the damaged one from it, which says so on the debug output; power lost
 * meanwhile leaves copies the next open judges again), and insert, delete, renew work.
 * Two damaged copies fail either open with an error line on the debug output. Once a change
 * failed on either copy, every later change is refused until the database is opened again.
 * stor_db_init (which refuses a key count of 0) and stor_db_repair open the files for
 * writing themselves.
 *
 * Paths are opened with POSIX open() exactly as given ("//dev//sdb" names the device
 * /dev/sdb). Every file call of the database goes through the runtime layer's positioned
 * file calls (src/runtime/posix_file.h), the same seam as every other file call of the
 * library: the runtime's test hooks (src/runtime/hooks.h) reach them, and so does
 * volrec::test::FaultSeam (tests/support/indexdb), built on those hooks.
 *
 * The database keeps no global state and takes no locks: one STOR_DATABASE_T belongs to
 * one thread at a time. Results: 0 success, -1 error, -3 "no (more) key" of iterations.
 */
#ifndef VOLREC_INDEXDB_H
#define VOLREC_INDEXDB_H

#include <stdint.h>

#ifndef VOLREC_API
#if defined(__GNUC__)
#define VOLREC_API __attribute__((visibility("default")))
#else
#define VOLREC_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define STOR_BTREE_NODE_SIZE 4096
#define STOR_DB_OPEN_READ 0  /* both copies read-only: nothing is ever written */
#define STOR_DB_OPEN_WRITE 1 /* both copies read-write: reconciliation and changes work */

/* A key, decoded (40 bytes on disk). Order: byGuid, iStatus, dwEndTime, lKeyId. */
typedef struct STOR_BTREE_KEY_T {
  uint8_t byGuid[16];
  uint32_t dwStartTime;
  uint32_t dwEndTime;
  uint64_t lKeyId;
  uint32_t iStatus;
  uint32_t dwReserved;
} STOR_BTREE_KEY_T;

/* A key group, decoded (48 bytes on disk). In a leaf lChildNodeId is all ones. */
typedef struct STOR_BTREE_KEYGROUP_T {
  uint64_t lChildNodeId;
  STOR_BTREE_KEY_T struKey;
} STOR_BTREE_KEYGROUP_T;

/* Bytes 0..111 of a tree's head block, decoded. */
typedef struct STOR_BTREE_HEAD_T {
  uint32_t iNodeType;
  uint32_t iCheckSum;
  uint64_t lModifyId;
  char szMagic[16];
  char szVersion[16];
  uint32_t iHeadStatus;
  uint32_t iNodeSize;
  uint32_t iLevel;
  uint32_t iCreateTime;
  uint64_t lFirstFreeNodeAddr;
  uint64_t lLastFreeNodeAddr;
  uint64_t lRootNode;
  uint64_t lFirstNode;
  uint64_t lNodes;
  uint64_t lMaxKeys;
} STOR_BTREE_HEAD_T;

/* One level of the path cache: the image of the node last visited at that depth. */
typedef struct STOR_BTREE_PATH_T {
  uint64_t lNodeId; /* all ones when empty */
  uint32_t bDirty;  /* changed in memory, written by the next flush */
  unsigned char struNode[STOR_BTREE_NODE_SIZE];
} STOR_BTREE_PATH_T;

/* State of one open tree copy. Filled by the open; callers only zero it. */
typedef struct STOR_BTREE_MEM_T {
  int32_t iFd;           /* -1 when not open */
  uint32_t iBtreeStatus; /* 0 usable; 2 closed/opening/failed change or read; 3 bad checksum */
  uint64_t lStartOff;
  uint64_t lEndOff;
  uint64_t lCurModifyId; /* stamped into every block written */
  uint64_t lModifyCount; /* blocks carrying the newest modification number at open */
  uint32_t iMode;        /* 0; 1 after a root split; 2 after the root absorbed its child */
  int32_t iListPos;      /* active path entry, -1 before a descent */
  int32_t iLevelNum;     /* path entries (the head's iLevel) */
  STOR_BTREE_PATH_T* pstruNodeList;
  unsigned char* pstruKeyGroup;      /* current slot in the active node image */
  unsigned char* pstruSavedKeyGroup; /* slot remembered by delete and rebalancing */
  unsigned char* pstruActiveNode;    /* image of the active path entry */
  int32_t iKeyPos;
  int32_t iSavedListPos; /* path entry that holds pstruSavedKeyGroup */
  uint64_t lCurChild;
  STOR_BTREE_HEAD_T struBTHead;
  uint32_t bHeadDirty;
  uint8_t byDiskType;  /* 4 and 5 make the full scans pause; 0 for the file search */
  uint8_t bWritable;   /* opened for writing */
  uint8_t bOwnsFd;     /* iFd was opened here and must be closed */
} STOR_BTREE_MEM_T;

/* One copy: where it lies and its open state. */
typedef struct STOR_DB_TREE_T {
  char szPath[256];
  uint64_t lStartOff;
  STOR_BTREE_MEM_T struBtree;
} STOR_DB_TREE_T;

/* The database: entry 0 is the first copy, entry 1 the second. */
typedef struct STOR_DATABASE_T {
  STOR_DB_TREE_T struTree[2];
  uint32_t iOpenMode;   /* STOR_DB_OPEN_READ (0) or STOR_DB_OPEN_WRITE */
  int32_t iSearchTree;  /* set by the open: the copy every search reads (0 or 1) */
} STOR_DATABASE_T;

/* A search cursor, owned by the caller. After a call that returned 0, pstruKeyGroup points
 * at the found key group (struKeyGroup, decoded from the private leaf copy struNode). */
typedef struct STOR_BTREE_SEARCH_T {
  STOR_BTREE_KEYGROUP_T* pstruKeyGroup;
  int32_t iKeyPos;
  unsigned char struNode[STOR_BTREE_NODE_SIZE];
  uint64_t lNodeId;
  uint32_t bFirst;
  STOR_BTREE_KEYGROUP_T struKeyGroup;
  uint64_t lLeafSteps; /* leaves read by this cursor; bounds a walk on a corrupt chain */
} STOR_BTREE_SEARCH_T;

/* ---- Creation, open, close, repair ------------------------------------------------------ */

/* Creates both copies sized for lKeyCount keys (paths, offsets and byDiskType set). */
VOLREC_API int stor_db_init(STOR_DATABASE_T* pstruDb, uint64_t lKeyCount);
VOLREC_API int stor_db_open(STOR_DATABASE_T* pstruDb);
VOLREC_API void stor_db_close(STOR_DATABASE_T* pstruDb);
/* Rebuilds the copy that failed its checksum at the last open from the other copy. */
VOLREC_API int stor_db_repair(STOR_DATABASE_T* pstruDb, uint64_t lKeyCount);
/* Checks the searched copy level by level; mode 1 prints every node, 2 the newest ones. */
VOLREC_API int stor_db_self_check(STOR_DATABASE_T* pstruDb, int iMode);

/* ---- Changes (database opened with STOR_DB_OPEN_WRITE) --------------------------------- */

VOLREC_API int stor_db_insert(STOR_DATABASE_T* pstruDb, const STOR_BTREE_KEYGROUP_T* pstruKeyGroup);
VOLREC_API int stor_db_delete(STOR_DATABASE_T* pstruDb, const STOR_BTREE_KEYGROUP_T* pstruKeyGroup);
/* The renews replace pstruOld by pstruNew with two flushes on the first copy (stor_db_renew
 * deletes first, stor_db_renew_v2 inserts first), then carry the blocks written to the second
 * copy, each once, so that power lost at any point leaves copies the next open can judge. */
VOLREC_API int stor_db_renew(STOR_DATABASE_T* pstruDb, const STOR_BTREE_KEYGROUP_T* pstruOld,
                             const STOR_BTREE_KEYGROUP_T* pstruNew);
VOLREC_API int stor_db_renew_v2(STOR_DATABASE_T* pstruDb, const STOR_BTREE_KEYGROUP_T* pstruOld,
                                const STOR_BTREE_KEYGROUP_T* pstruNew);

/* ---- Searches ----------------------------------------------------------------------------- */

VOLREC_API void stor_btree_init_search(STOR_BTREE_SEARCH_T* pstruSearch);
VOLREC_API void stor_btree_fill_first_guid(uint8_t* pbyGuid);
/* From the zero identifier, yields every identifier of the database in ascending order. */
VOLREC_API int stor_btree_get_guid_in_turn(STOR_DATABASE_T* pstruDb, uint8_t* pbyGuid);
VOLREC_API int stor_btree_get_next_key(STOR_DATABASE_T* pstruDb, STOR_BTREE_SEARCH_T* pstruSearch);
VOLREC_API int stor_btree_get_key_by_guid(STOR_DATABASE_T* pstruDb, STOR_BTREE_SEARCH_T* pstruSearch,
                                          const uint8_t* pbyGuid);
VOLREC_API int stor_btree_get_key_by_status(STOR_DATABASE_T* pstruDb, STOR_BTREE_SEARCH_T* pstruSearch,
                                            const uint8_t* pbyGuid, uint32_t iStatus);
VOLREC_API int stor_btree_get_second_key_by_status(STOR_DATABASE_T* pstruDb,
                                                   STOR_BTREE_SEARCH_T* pstruSearch,
                                                   const uint8_t* pbyGuid, uint32_t iStatus);
VOLREC_API int stor_btree_get_key_by_time(STOR_DATABASE_T* pstruDb, STOR_BTREE_SEARCH_T* pstruSearch,
                                          const uint8_t* pbyGuid, uint32_t iStatus,
                                          uint32_t dwFrom, uint32_t dwTo);
VOLREC_API int stor_btree_get_key_by_db(STOR_DATABASE_T* pstruDb, STOR_BTREE_SEARCH_T* pstruSearch);

#ifdef __cplusplus
}
#endif

#endif /* VOLREC_INDEXDB_H */
