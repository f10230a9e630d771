#include "page_meter.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>

#if defined(__linux__) && !defined(SIFTCAST_NO_PAGE_METER)
#define SIFTCAST_PAGE_METER 1
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace page_meter {

#if defined(SIFTCAST_PAGE_METER)

namespace {

// A watched run of pages: an array (closed at every question) or a fresh
// block (opened once). `begin` is published last, so that the fault
// handler, which reads the slots without a lock, sees a whole region.
struct Region {
  std::atomic<bool> claimed{false};
  std::atomic<std::uintptr_t> begin{0};  // 0: no region
  std::uintptr_t end = 0;
  bool array = false;
  std::uintptr_t block = 0;  // a block's start as allocate() returned it
  std::uintptr_t mapping = 0;
  std::size_t mapped = 0;
  std::atomic<std::size_t> touched{0};  // an array's pages in this stretch
  std::size_t most = 0;                 // and in its longest stretch
};

constexpr int kRegions = 256;
constexpr std::size_t kLeastBlock = std::size_t{1} << 20;
Region regions[kRegions];
std::size_t page = 0;
std::atomic<bool> running{false};
std::atomic<std::size_t> fresh_pages{0};
std::atomic<int> blocks{0};  // live blocks of the meter's, so that most frees look nowhere
Stretches seen;
struct sigaction before;

std::size_t round_up(std::size_t bytes) { return (bytes + page - 1) / page * page; }

void on_fault(int, siginfo_t* info, void*) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Region& r : regions) {
    const std::uintptr_t b = r.begin.load(std::memory_order_acquire);
    if (b == 0 || at < b || at >= r.end) continue;
    mprotect(reinterpret_cast<void*>(at / page * page), page, PROT_READ | PROT_WRITE);
    (r.array ? r.touched : fresh_pages).fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // Not a watched page: the fault goes where it would have gone.
  sigaction(SIGSEGV, &before, nullptr);
}

void install() {
  static const bool done = [] {
    page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &before);
    return true;
  }();
  (void)done;
}

// A free slot for a region; a block's start and mapping (zero for an
// array) are written before the region is published, since other threads
// read them as they free their own blocks.
Region* claim(std::uintptr_t begin, std::uintptr_t end, bool array, std::uintptr_t block = 0,
              std::uintptr_t mapping = 0, std::size_t mapped = 0) {
  for (Region& r : regions) {
    bool free = false;
    if (!r.claimed.compare_exchange_strong(free, true)) continue;
    r.end = end;
    r.array = array;
    r.block = block;
    r.mapping = mapping;
    r.mapped = mapped;
    r.begin.store(begin, std::memory_order_release);
    return &r;
  }
  return nullptr;
}

void unclaim(Region& r) {
  r.begin.store(0, std::memory_order_release);
  r.claimed.store(false);
}

void set_arrays(int access) {
  for (Region& r : regions) {
    const std::uintptr_t b = r.begin.load(std::memory_order_acquire);
    if (b != 0 && r.array) mprotect(reinterpret_cast<void*>(b), r.end - b, access);
  }
}

void end_stretch() {
  for (Region& r : regions) {
    if (r.begin.load(std::memory_order_acquire) != 0 && r.array) {
      r.most = std::max(r.most, r.touched.exchange(0));
      seen.most_array_pages = std::max(seen.most_array_pages, r.most);
    }
  }
  seen.most_fresh_pages = std::max(seen.most_fresh_pages, fresh_pages.exchange(0));
}

}  // namespace

bool available() { return true; }

std::size_t page_bytes() {
  install();
  return page;
}

void start() {
  install();
  seen = Stretches{};
  for (Region& r : regions) {
    r.touched = 0;
    r.most = 0;
  }
  fresh_pages = 0;
  set_arrays(PROT_NONE);
  running = true;
}

void question() {
  if (!running) return;
  end_stretch();
  ++seen.questions;
  set_arrays(PROT_NONE);
}

Stretches stop() {
  running = false;
  end_stretch();
  set_arrays(PROT_READ | PROT_WRITE);
  return seen;
}

Array::Array(std::size_t n) : data_(nullptr), size_(n), bytes_(0) {
  install();
  bytes_ = round_up(std::max<std::size_t>(n, 1) * sizeof(double));
  void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<double*>(p);
  const auto b = reinterpret_cast<std::uintptr_t>(p);
  region_ = claim(b, b + bytes_, true);
  if (region_ == nullptr) throw std::bad_alloc();
}

std::size_t Array::most_pages() const { return static_cast<const Region*>(region_)->most; }

Array::~Array() { release_array(); }

void Array::release_array() {
  unclaim(*static_cast<Region*>(region_));
  munmap(data_, bytes_);
}

void* allocate(std::size_t bytes, std::size_t header) {
  if (!running || bytes < kLeastBlock || header > page) return nullptr;
  const std::size_t mapped = page + round_up(bytes);
  void* p = mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto mapping = reinterpret_cast<std::uintptr_t>(p);
  mprotect(p, page, PROT_READ | PROT_WRITE);  // the header's page
  const std::uintptr_t block = mapping + page - header;
  if (claim(mapping + page, mapping + mapped, false, block, mapping, mapped) == nullptr) {
    munmap(p, mapped);
    return nullptr;
  }
  ++blocks;
  return reinterpret_cast<void*>(block);
}

bool release(void* block) {
  if (blocks.load() == 0) return false;
  const auto b = reinterpret_cast<std::uintptr_t>(block);
  for (Region& r : regions) {
    if (r.begin.load(std::memory_order_acquire) == 0 || r.array || r.block != b) continue;
    const std::uintptr_t mapping = r.mapping;
    const std::size_t mapped = r.mapped;
    unclaim(r);
    munmap(reinterpret_cast<void*>(mapping), mapped);
    --blocks;
    return true;
  }
  return false;
}

#else

bool available() { return false; }
std::size_t page_bytes() { return 4096; }
void start() {}
void question() {}
Stretches stop() { return Stretches{}; }
Array::Array(std::size_t n) : data_(new double[n > 0 ? n : 1]), size_(n), bytes_(0) {}
Array::~Array() { release_array(); }
void Array::release_array() { delete[] data_; }
std::size_t Array::most_pages() const { return 0; }
void* allocate(std::size_t, std::size_t) { return nullptr; }
bool release(void*) { return false; }

#endif

Array::Array(const std::vector<double>& values) : Array(values.size()) {
  std::copy(values.begin(), values.end(), data_);
}

}  // namespace page_meter
