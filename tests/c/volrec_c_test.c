/* The public header compiles as C, and what it declares links and runs from C. */
#include <stddef.h>
#include <stdio.h>

#include "volrec/volrec.h"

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
  if (VOLREC_GetLastError() != 0) {
    fprintf(stderr, "last error is not 0 after loading\n");
    return 1;
  }
  return 0;
}
