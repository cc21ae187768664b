/* The public header compiles as C, and what it declares links and runs from C. */
#include <stddef.h>
#include <stdio.h>

#include "volrec/image.h"
#include "volrec/volrec.h"

/* Each failed check prints its reason to stderr and returns 1, so the exit code alone tells a test
   runner the result. */
int main(void) {
  TIME_PARA t = {2010, 6, 15, 12, 30, 45};
  (void)t;
  if (sizeof(TIME_PARA) != 24 || sizeof(FIND_DATA) != 136 || sizeof(DVRLOG) != 68) {
    fprintf(stderr, "record sizes changed\n");
    return 1;
  }
  if (offsetof(DVRLOG, remote_address) != 56 || offsetof(FIND_DATA, file_size) != 132) {
    fprintf(stderr, "record layout changed\n");
    return 1;
  }
  /* Has to run before the failing open below, which sets the code. */
  if (VOLREC_GetLastError() != 0) {
    fprintf(stderr, "last error is not 0 after loading\n");
    return 1;
  }
  if (VOLREC_OpenImage(NULL, NULL, 0) != NULL || VOLREC_GetLastError() != VOLREC_ERR_ARGUMENT) {
    fprintf(stderr, "an image without a path opened\n");
    return 1;
  }
  /* Closing a null image must simply return. */
  VOLREC_CloseImage(NULL);
  return 0;
}
