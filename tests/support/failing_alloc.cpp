#include "failing_alloc.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "page_meter.h"

namespace {

std::atomic<long> countdown{-1};
std::atomic<bool> has_failed{false};
std::atomic<long> live_count{0};
std::atomic<long> request_count{0};
std::atomic<std::size_t> request_bytes{0};
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};
// Each block carries its size in front, so that the bytes live are known.
constexpr std::size_t kHeader = alignof(std::max_align_t);
// While set, every allocation off the thread `spared` fails; `spared` is
// written before it is set, and so before any thread reads it.
std::atomic<bool> off_thread{false};
std::thread::id spared;
// While above 0, every allocation of this many bytes fails.
std::atomic<std::size_t> failing_size{0};

void* allocate(std::size_t size) {
  if ((off_thread.load() && std::this_thread::get_id() != spared) ||
      (countdown.load() >= 0 && countdown.fetch_sub(1) == 0) ||
      (size != 0 && size == failing_size.load())) {
    has_failed = true;
    throw std::bad_alloc();
  }
  // While the page meter runs, large blocks come from it, on pages it
  // watches.
  char* p = static_cast<char*>(page_meter::allocate(size, kHeader));
  if (p == nullptr) p = static_cast<char*>(std::malloc(kHeader + size));
  if (p == nullptr) throw std::bad_alloc();
  std::memcpy(p, &size, sizeof size);
  ++live_count;
  ++request_count;
  request_bytes += size;
  const std::size_t live = live_bytes += size;
  for (std::size_t peak = peak_bytes;
       live > peak && !peak_bytes.compare_exchange_weak(peak, live);) {
  }
  return p + kHeader;
}

void release(void* q) {
  if (q == nullptr) return;
  char* p = static_cast<char*>(q) - kHeader;
  std::size_t size;
  std::memcpy(&size, p, sizeof size);
  --live_count;
  live_bytes -= size;
  if (!page_meter::release(p)) std::free(p);
}

}  // namespace

namespace failing_alloc {
void fail_after(long successes) {
  has_failed = false;
  countdown = successes;
}
void fail_off_this_thread() {
  has_failed = false;
  spared = std::this_thread::get_id();
  off_thread = true;
}
void fail_requests_of(std::size_t bytes) {
  has_failed = false;
  failing_size = bytes;
}
void disarm() {
  countdown = -1;
  off_thread = false;
  failing_size = 0;
}
bool failed() { return has_failed; }
long live() { return live_count; }
void reset_requests() {
  request_count = 0;
  request_bytes = 0;
}
long requests() { return request_count; }
void reset_peak() { peak_bytes = live_bytes.load(); }
std::size_t peak_bytes_above(std::size_t base) { return peak_bytes - base; }
std::size_t live_bytes_now() { return live_bytes; }
std::size_t requested_bytes() { return request_bytes; }
}  // namespace failing_alloc

void* operator new(std::size_t size) { return allocate(size); }
// The standard library's temporary buffers come through the nothrow forms.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
