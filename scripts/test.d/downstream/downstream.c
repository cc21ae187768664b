/* A program of an integrator: lists the recordings of channel 1 on the disk it is given.
   Exits 0 when it found at least one. */
#include <stdio.h>
#include <volrec/volrec.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DISK\n", argv[0]);
    return 2;
  }
  VOLREC_DISK_INFO info;
  if (!VOLREC_GetDiskInfo(argv[1], &info)) {
    fprintf(stderr, "not a recorder disk: error %u\n", VOLREC_GetLastError());
    return 1;
  }
  const TIME_PARA from = {2000, 1, 1, 0, 0, 0}, to = {2037, 12, 31, 23, 59, 59};
  int h = VOLREC_FindFile(argv[1], 1, 0, &from, &to);
  if (h < 0) {
    fprintf(stderr, "search failed: error %u\n", VOLREC_GetLastError());
    return 1;
  }
  FIND_DATA d;
  int n = 0;
  while (VOLREC_FindNextFile(h, &d) == 1) ++n;
  VOLREC_FindClose(h);
  printf("layout %d: %d recordings on channel 1\n", info.layout, n);
  return n > 0 ? 0 : 1;
}
