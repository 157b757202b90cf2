// Counts the heap memory the code under test asks for: every malloc, calloc
// and realloc (and so every operator new) of the process, on any thread,
// while a watch lives. A decoder's allocations show what a file made it
// reserve, whether or not the memory was ever touched.
#pragma once

#include <cstdint>

namespace vantorel::allocations {

class Watch {
 public:
  // Starts counting from zero.
  Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch();

  // The bytes asked for in all (a realloc counts its new size), and in the
  // largest single request.
  std::uint64_t total() const;
  std::uint64_t largest() const;
};

}  // namespace vantorel::allocations
