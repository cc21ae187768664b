#include "runtime/hooks.h"
#include "volrec/volrec.h"

// A host (the volrec tool's --debug, say) sees the library's debug lines only when it asks:
// the runtime discards them until a destination is set.
extern "C" VOLREC_API void VOLREC_SetDebugOutput(VOLREC_DEBUG_OUTPUT fn, void* user) {
  try {
    volrec::runtime::set_debug_output(fn, user);
  } catch (...) {
    // Only the lock can throw; the previous destination then stays in place.
  }
}
