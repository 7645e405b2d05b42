// Fills MEBIBYTES of fresh memory, hinted for large pages as vlk hints a
// large response body, then exits: what holding a received body of that size
// costs at the least, beyond receiving it.
//   fill MEBIBYTES

#define _GNU_SOURCE
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const size_t size = (size_t)strtoul(argv[1], NULL, 10) << 20;
  const size_t large_page = (size_t)2 << 20;
  char* block = malloc(size);
  if (block == NULL) return 1;
  uintptr_t first = ((uintptr_t)block + large_page - 1) & ~(uintptr_t)(large_page - 1);
  uintptr_t end = ((uintptr_t)block + size) & ~(uintptr_t)(large_page - 1);
  if (end > first) madvise((void*)first, end - first, MADV_HUGEPAGE);
  memset(block, 'x', size);
  return block[size / 2] == 'x' ? 0 : 1;
}
