// Our runtime services: files, mutexes, manual-reset events, detached threads, sleep and
// debug output, written on POSIX and the C++ standard library. Every disk byte read outside
// the index database and every worker thread goes through here, which is what lets the
// test hooks (hooks.h) reach every failure path.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "runtime/thread_annotations.h"

namespace volrec {

// A runtime file: a POSIX descriptor, or OSAL_INVALID_FILE.
using OSAL_FILE = long long;
constexpr OSAL_FILE OSAL_INVALID_FILE = -1;

constexpr unsigned OSAL_OPEN_READ = 1;  // the only open flag the library uses
constexpr unsigned OSAL_SEEK_SET = 0;
constexpr unsigned OSAL_SEEK_END = 2;
constexpr unsigned OSAL_INFINITE = 0xFFFFFFFFu;
constexpr unsigned OSAL_WAIT_TIMEOUT = 0x102u;

// Opens a file read-only (flags 1). Returns OSAL_INVALID_FILE on failure.
OSAL_FILE OSAL_OpenFile(const char* path, unsigned flags, unsigned mode);
// A folder held so that the files in it open by their names alone, without the folder's path
// being resolved again for each of them: a descriptor, or -1 when the path names no real
// folder (an image's disk path, a name only a test's path map knows) and its files are to be
// opened by their paths. Not a file open: neither the hooks nor the counts see it.
int OSAL_OpenFolder(const char* path);
void OSAL_CloseFolder(int folder);
// Opens `path` read-only for OSAL_ReadFileAt alone, with one system call, as such reads fail
// by themselves on what is not a file or device (a FIFO, a directory). `path` is `name` in
// the folder held as `folder` (or -1): the hooks see path, and a file their path map names
// opens as before; any other opens by name in the folder held.
OSAL_FILE OSAL_OpenFileForReadsIn(int folder, const char* path, const char* name);
// What lies at a path, opened as OSAL_OpenFileForReadsIn would open it: for saying why a file
// could not be opened or read. Not a file open: neither the hooks' counts nor the audit see it.
enum OSAL_PATH_KIND : int {
  OSAL_PATH_UNKNOWN = 0,  // it cannot be told (no right to look, an image's disk path)
  OSAL_PATH_MISSING = 1,  // nothing by that name
  OSAL_PATH_FILE = 2,     // an ordinary file
  OSAL_PATH_OTHER = 3,    // a folder, a FIFO, a device or a socket
};
int OSAL_PathKindIn(int folder, const char* path, const char* name);
// Reads up to size bytes; fills *count (may be null) with what was read. −1 on failure.
// Short counts only happen at the end of the file (or when a test hook asks for them).
int OSAL_ReadFile(OSAL_FILE file, void* buffer, unsigned size, unsigned* count);
// As OSAL_ReadFile, but at offset and leaving the file's position where it was (pread(2)),
// so that several threads may read one file at once. The same hooks see it and it counts
// as a read.
int OSAL_ReadFileAt(OSAL_FILE file, void* buffer, unsigned size, unsigned long long offset,
                    unsigned* count);
// origin 0 = start, 2 = end; *new_pos (may be null) receives the resulting offset.
int OSAL_FileSeek(OSAL_FILE file, long long offset, unsigned origin, long long* new_pos);
int OSAL_CloseFile(OSAL_FILE file);

// Mutex storage lives inside the owning object. Hold one through MutexLock (mutex_lock.h).
struct CAPABILITY("mutex") OSAL_MUTEX {
  std::mutex m;
};
int OSAL_MutexCreate(OSAL_MUTEX* mutex, int flags);
int OSAL_MutexLock(OSAL_MUTEX* mutex) ACQUIRE(*mutex);
int OSAL_MutexUnlock(OSAL_MUTEX* mutex) RELEASE(*mutex);
int OSAL_MutexDestroy(OSAL_MUTEX* mutex);

// A condition a thread sleeps on with a mutex held (released while it sleeps): what a
// waiter uses instead of polling a flag.
struct OSAL_COND {
  std::condition_variable cv;
};
void OSAL_CondWait(OSAL_COND* cond, OSAL_MUTEX* mutex) REQUIRES(*mutex);
// False once timeout_ms have passed without a wake-up.
bool OSAL_CondWaitFor(OSAL_COND* cond, OSAL_MUTEX* mutex, unsigned timeout_ms) REQUIRES(*mutex);
void OSAL_CondBroadcast(OSAL_COND* cond);

// Manual-reset events: once set, every wait returns until the event is reset.
struct OsalEvent;
using OSAL_EVENT = OsalEvent*;
OSAL_EVENT OSAL_CreateEvent(int initially_set);
int OSAL_SetEvent(OSAL_EVENT ev);
int OSAL_ResetEvent(OSAL_EVENT ev);
int OSAL_CloseEvent(OSAL_EVENT ev);
// Returns 0 once the event is set, OSAL_WAIT_TIMEOUT after timeout_ms (OSAL_INFINITE: never).
unsigned OSAL_WaitForSingleObject(OSAL_EVENT ev, unsigned timeout_ms);
// wait_all must be 0: returns the lowest index of a set event, or OSAL_WAIT_TIMEOUT.
unsigned OSAL_WaitForMultipleObjects(unsigned count, const OSAL_EVENT* events, int wait_all,
                                     unsigned timeout_ms);

using OSAL_THREAD_ROUTINE = void* (*)(void*);
// Starts a detached thread; returns a non-zero value on success and 0 on failure.
uintptr_t OSAL_ThreadDetached_Create(OSAL_THREAD_ROUTINE routine, void* arg, int flags);
// Starts a thread that its owner joins (so that none of our code runs after the owner let
// go of it): a non-zero handle, or 0 on failure. Each handle is joined or detached once.
uintptr_t OSAL_ThreadJoinable_Create(OSAL_THREAD_ROUTINE routine, void* arg);
int OSAL_ThreadJoin(uintptr_t thread);
int OSAL_ThreadDetach(uintptr_t thread);
// True on the thread the handle names.
bool OSAL_ThreadIsCurrent(uintptr_t thread);

void OSAL_Sleep(unsigned ms);

void OSAL_ZeroMemory(void* p, unsigned long long n);
char* OSAL_Strcpy(char* dst, const char* src);
int32_t OSAL_Atoi32(const char* digits);
uint32_t OSAL_Ntohl(uint32_t v);

// Formats the line and hands it to the debug sink; without a sink the line is discarded.
void OSAL_OutputDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace volrec
