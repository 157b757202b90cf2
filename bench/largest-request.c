// Preloaded into a process (LD_PRELOAD), notes the largest single request it
// makes of the C heap (malloc, calloc, realloc and the aligned forms, which
// operator new goes through too), whether or not the memory is ever touched,
// and writes it in bytes to $LARGEST_REQUEST_FILE when the process exits.
// bench/exr-header-memory.sh builds and uses it.
#define _GNU_SOURCE
#include <errno.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* p, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static _Atomic size_t largest;

static void note(size_t size) {
  size_t seen = atomic_load(&largest);
  while (size > seen && !atomic_compare_exchange_weak(&largest, &seen, size)) {
  }
}

void* malloc(size_t size) {
  note(size);
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  note(size != 0 && count > SIZE_MAX / size ? SIZE_MAX : count * size);
  return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) {
  note(size);
  return __libc_realloc(p, size);
}

void* memalign(size_t alignment, size_t size) {
  note(size);
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (p == NULL) return ENOMEM;
  *out = p;
  return 0;
}

__attribute__((destructor)) static void report(void) {
  const char* path = getenv("LARGEST_REQUEST_FILE");
  FILE* out = path ? fopen(path, "w") : NULL;
  if (out == NULL) return;
  fprintf(out, "%zu\n", atomic_load(&largest));
  fclose(out);
}
