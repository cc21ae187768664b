// Lock annotations for clang's -Wthread-safety: a field marked GUARDED_BY(mu) may only be
// touched with mu held, and the compiler checks it. Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define VOLREC_TSA(x) __attribute__((x))
#else
#define VOLREC_TSA(x)
#endif

#define CAPABILITY(x) VOLREC_TSA(capability(x))
#define SCOPED_CAPABILITY VOLREC_TSA(scoped_lockable)
#define GUARDED_BY(x) VOLREC_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) VOLREC_TSA(pt_guarded_by(x))
#define REQUIRES(...) VOLREC_TSA(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VOLREC_TSA(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) VOLREC_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VOLREC_TSA(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS VOLREC_TSA(no_thread_safety_analysis)
