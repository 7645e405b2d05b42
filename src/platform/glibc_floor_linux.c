// The three glibc functions and variables that the static C++ runtime of
// g++ 12 wants and that an older glibc lacks. The release builds for Linux
// (cmake/linux-release.cmake) link every program against an old glibc and add
// this file to each of them, so that the programs need no glibc newer than
// that one. A normal build never compiles it.
//
// Each definition here takes the place of glibc's own: the linker resolves
// the runtime's references to these before it looks in libc.so, so the
// program carries no reference to the newer glibc version at all, even when
// it later runs on a system whose glibc has them.

#define _GNU_SOURCE
#include <errno.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

// --- arc4random (glibc 2.36) -------------------------------------------------
// libstdc++ draws std::random_device's default source from it, and
// std::logic_error's constructor brings that code in, so every C++ program
// references it. Here it reads the kernel's generator through getrandom
// (Linux 3.17), which blocks only until the generator is first seeded, as
// glibc's own does. The system call is made directly: glibc's getrandom
// wrapper is itself newer (2.25) than some floors.

uint32_t arc4random(void);

uint32_t arc4random(void) {
  uint32_t value;
  size_t filled = 0;
  while (filled < sizeof value) {
    long got = syscall(SYS_getrandom, (char*)&value + filled, sizeof value - filled, 0);
    if (got > 0) {
      filled += (size_t)got;
    } else if (got < 0 && errno != EINTR) {
      // glibc's arc4random cannot fail either: it ends the process.
      abort();
    }
  }
  return value;
}

// --- __libc_single_threaded (glibc 2.32) ------------------------------------
// libstdc++ skips atomic instructions on reference counts while this flag
// says the process has one thread. 0 ("maybe several threads") is always
// correct; it only gives up that shortcut, which vlk, with its worker
// threads, would lose soon anyway.

char __libc_single_threaded = 0;

// --- _dl_find_object (glibc 2.35) -------------------------------------------
// The unwinder of g++ 12's static libgcc finds the exception tables of the
// code that threw with this function alone: when it fails, the unwinder does
// NOT fall back to dl_iterate_phdr and the exception ends the program in
// std::terminate. So it is implemented for real here, on dl_iterate_phdr
// (which takes the loader's lock, so it is safe while other threads load
// libraries): the loaded object whose segments hold the address, and its
// PT_GNU_EH_FRAME segment (the .eh_frame_hdr the unwinder reads).
//
// The structure is glibc's for x86_64 and aarch64 (neither has the
// dlfo_eh_dbase or dlfo_eh_count fields of some other architectures); the
// build fails on any other.
#if !defined(__x86_64__) && !defined(__aarch64__)
#error "struct dl_find_object is only laid out here for x86_64 and aarch64"
#endif

struct dl_find_object {
  unsigned long long dlfo_flags;
  void* dlfo_map_start;
  void* dlfo_map_end;
  struct link_map* dlfo_link_map;
  void* dlfo_eh_frame;
  unsigned long long __dlfo_reserved[7];
};

int _dl_find_object(void* address, struct dl_find_object* result);

struct object_search {
  uintptr_t address;
  struct dl_find_object* result;
  int found;
};

static int search_object(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  struct object_search* search = data;
  uintptr_t start = UINTPTR_MAX, end = 0;
  int holds_address = 0;
  const void* eh_frame = NULL;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
    uintptr_t begin = info->dlpi_addr + segment->p_vaddr;
    if (segment->p_type == PT_LOAD) {
      if (begin < start) start = begin;
      if (begin + segment->p_memsz > end) end = begin + segment->p_memsz;
      if (search->address >= begin && search->address < begin + segment->p_memsz) holds_address = 1;
    } else if (segment->p_type == PT_GNU_EH_FRAME) {
      eh_frame = (const void*)begin;
    }
  }
  if (!holds_address) return 0;  // go on with the next object
  search->result->dlfo_flags = 0;
  search->result->dlfo_map_start = (void*)start;
  search->result->dlfo_map_end = (void*)end;
  // Not known here without the loader's internals; the unwinder does not read it.
  search->result->dlfo_link_map = NULL;
  search->result->dlfo_eh_frame = (void*)eh_frame;
  search->found = 1;
  return 1;  // stop
}

int _dl_find_object(void* address, struct dl_find_object* result) {
  struct object_search search = {(uintptr_t)address, result, 0};
  dl_iterate_phdr(search_object, &search);
  return search.found ? 0 : -1;
}
