// The counting behind allocations::Watch. Under AddressSanitizer its
// allocator calls a hook on every allocation; elsewhere this program's own
// malloc, calloc and realloc stand in for the C library's (the program's
// definitions come first for every library it loads) and pass each call on.
#include "engine/formats/allocations.hpp"

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define VANTOREL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTOREL_ASAN 1
#endif
#endif

namespace vantorel::allocations {
namespace {

std::atomic<bool> watching{false};
std::atomic<std::uint64_t> total_bytes{0};
std::atomic<std::uint64_t> largest_bytes{0};

void note(std::size_t size) noexcept {
  if (!watching.load(std::memory_order_relaxed)) return;
  total_bytes.fetch_add(size, std::memory_order_relaxed);
  std::uint64_t seen = largest_bytes.load(std::memory_order_relaxed);
  while (size > seen && !largest_bytes.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}

}  // namespace

Watch::Watch() {
  total_bytes = 0;
  largest_bytes = 0;
  watching = true;
}

Watch::~Watch() { watching = false; }

std::uint64_t Watch::total() const { return total_bytes.load(); }
std::uint64_t Watch::largest() const { return largest_bytes.load(); }

}  // namespace vantorel::allocations

#ifdef VANTOREL_ASAN

extern "C" void __sanitizer_malloc_hook(
    const volatile void*, std::size_t size) {  // NOLINT(bugprone-reserved-identifier): the sanitizer's own hook
  vantorel::allocations::note(size);
}

#else

// NOLINTBEGIN(bugprone-reserved-identifier): the C library's own entry points
extern "C" {
void* __libc_malloc(std::size_t size) noexcept;
void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
void* __libc_realloc(void* old, std::size_t size) noexcept;

void* malloc(std::size_t size) noexcept {
  vantorel::allocations::note(size);
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  std::size_t bytes = 0;
  vantorel::allocations::note(__builtin_mul_overflow(count, size, &bytes) ? SIZE_MAX : bytes);
  return __libc_calloc(count, size);
}

void* realloc(void* old, std::size_t size) noexcept {
  vantorel::allocations::note(size);
  return __libc_realloc(old, size);
}
}
// NOLINTEND(bugprone-reserved-identifier)

#endif
