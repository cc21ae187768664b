/*
 * Gives hosts the error code the library has recorded last.
 */
#include "core/last_error.h"
#include "volrec/volrec.h"

extern "C" VOLREC_API uint32_t VOLREC_GetLastError(void) { return volrec::last_error(); }
