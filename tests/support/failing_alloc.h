// A global allocator for tests that can be told to fail: the allocation
// after `successes` more succeed throws std::bad_alloc. Live allocations are
// counted so that a test can see that nothing leaked.
#pragma once

#include <cstddef>
#include <new>

namespace failing_alloc {

// Fail the allocation that follows `successes` successful ones.
void fail_after(long successes);
// Fail every allocation made on any other thread than this one.
void fail_off_this_thread();
// Fail every allocation of exactly `bytes` bytes, on any thread.
void fail_requests_of(std::size_t bytes);
// Stop failing.
void disarm();
// Whether the armed failure has happened.
bool failed();
// Allocations made through operator new and not yet deleted.
long live();
// Allocations made, and bytes requested, since the last reset_requests().
void reset_requests();
long requests();
std::size_t requested_bytes();
// Bytes live now; the most that were live since reset_peak(), less `base`.
std::size_t live_bytes_now();
void reset_peak();
std::size_t peak_bytes_above(std::size_t base);

}  // namespace failing_alloc

namespace failing_alloc {

// Runs f with the allocation after `successes` successful ones failing;
// true when f ended in std::bad_alloc.
template <class F>
bool throws_when_failing_after(long successes, F&& f) {
  fail_after(successes);
  bool threw = false;
  try {
    f();
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  disarm();
  return threw;
}

}  // namespace failing_alloc
