// Replies to a page that was replaced meanwhile are dropped: every call is
// stamped with the page generation it came from, and the generation moves on
// whenever a new document is committed in the web view.
#pragma once

#include <atomic>
#include <cstdint>

namespace vantorel::shell {

class ReplyGate {
 public:
  struct Ticket {
    std::uint64_t generation = 0;
  };

  // Stamps a call of the current page.
  Ticket issue() const { return Ticket{generation_.load(std::memory_order_acquire)}; }
  // A new document replaced the page: earlier tickets no longer admit a reply.
  void page_replaced() { generation_.fetch_add(1, std::memory_order_acq_rel); }
  // Whether a reply for `ticket` may still reach the page.
  bool admits(Ticket ticket) const { return ticket.generation == generation_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace vantorel::shell
