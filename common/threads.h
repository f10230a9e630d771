// Threads for the cores that share a call's work out: how many cores the
// process may run on, the caller's stop check as every thread asks it, and
// a call's parts handed out to threads started for the call.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "common/stop.h"

namespace siftcast {

// A count of cores that tests set so that the thread policy plays any
// machine, one core or many, whatever the machine they run on has; 0 (as
// it stays outside tests) lets the system say.
inline std::atomic<int>& cores_for_tests() {
  static std::atomic<int> cores{0};
  return cores;
}

// The cores this process may run on: its affinity mask where the system has
// one (taskset, a container's quota of cores), else what the library reports.
inline int available_cores() {
  const int forced = cores_for_tests().load(std::memory_order_relaxed);
  if (forced > 0) return forced;
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

// However many threads a caller asks for, a call takes at most this many.
constexpr int kMostThreads = 256;

// The threads that a share of `work` takes: as asked (up to kMostThreads)
// when `asked` is above 0; otherwise one for each whole `per_thread` of it,
// none past the cores allowed, and at least one. `cores()` gives the cores
// allowed; it is asked only where the work pays for two threads, since the
// question is a system call, a tenth of a call on a thousand candidates.
template <class Cores>
int threads_for(int asked, std::size_t work, std::size_t per_thread, Cores&& cores) {
  if (asked > 0) return std::min(asked, kMostThreads);
  const std::size_t paid = work / per_thread;
  if (paid < 2) return 1;
  const std::size_t allowed = static_cast<std::size_t>(std::max(cores(), 1));
  return static_cast<int>(std::min({paid, allowed, static_cast<std::size_t>(kMostThreads)}));
}

// The caller's check shared by the threads: it may be called from any of
// them, one at a time, and once it has said stop, every thread is told so
// at its next question without its being called again. A thread that finds
// another asking goes on without waiting: the answer is being asked for,
// and a check that waits on the work cannot hold that work up.
struct SharedStop {
  bool (*check)(void*);
  void* context;
  std::atomic<bool> said{false};
  std::mutex asking;

  SharedStop(bool (*check)(void*), void* context) : check(check), context(context) {}

  static bool ask(void* self) {
    SharedStop& s = *static_cast<SharedStop*>(self);
    if (s.said.load(std::memory_order_relaxed)) return true;
    const std::unique_lock<std::mutex> one_at_a_time(s.asking, std::try_to_lock);
    if (!one_at_a_time.owns_lock()) return false;
    if (s.said.load(std::memory_order_relaxed)) return true;
    if (!s.check(s.context)) return false;
    s.said.store(true, std::memory_order_relaxed);
    return true;
  }
  // A Stop for one thread that asks this one (none where there is no check).
  Stop for_thread() { return Stop{check != nullptr ? &SharedStop::ask : nullptr, this}; }
  bool stopped() const { return said.load(std::memory_order_relaxed); }
};

// Calls part(p, worker) for every p in [0, parts), on up to `workers`
// threads (the calling one, worker 0, included), each taking the next part
// not yet taken until none is left: which thread takes a part changes
// nothing that depends only on the part. Threads are started for the call
// and joined before it returns. A thread that cannot start leaves its parts
// to those running. Once a part throws, no part is begun after it, and the
// exception of the lowest worker that threw leaves once every thread has
// joined.
template <class Part>
void share_parts(int workers, std::size_t parts, Part&& part) {
  workers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(workers, 1)),
                                                   std::max<std::size_t>(parts, 1)));
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(workers));
  const auto take = [&](int worker) {
    try {
      while (!failed.load(std::memory_order_relaxed)) {
        const std::size_t p = next.fetch_add(1, std::memory_order_relaxed);
        if (p >= parts) break;
        part(p, worker);
      }
    } catch (...) {
      errors[static_cast<std::size_t>(worker)] = std::current_exception();
      failed.store(true, std::memory_order_relaxed);
    }
  };
  std::vector<std::thread> started;
  try {
    started.reserve(static_cast<std::size_t>(workers - 1));
    for (int w = 1; w < workers; ++w) started.emplace_back(take, w);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  take(0);
  for (std::thread& t : started) t.join();
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

// share_parts for work in phases, each needing the one before it whole:
// part(phase, p, worker) for every p of counts[phase], the parts handed out
// in order on up to `workers` threads started once for all the phases. A
// thread that comes to a phase's part waits until every part of the phase
// before has ended and end(that phase) has run (on the thread that ended
// its last part, or on the calling one for a phase of no parts). Once a
// part throws, the threads waiting for it give up, and its exception
// leaves as share_parts says.
template <class Part, class End>
void share_phases(int workers, const std::vector<std::size_t>& counts, Part&& part, End&& end) {
  const std::size_t phases = counts.size();
  std::vector<std::size_t> first(phases + 1, 0);
  for (std::size_t k = 0; k < phases; ++k) first[k + 1] = first[k] + counts[k];
  std::vector<std::atomic<std::size_t>> ended(phases);
  for (auto& e : ended) e.store(0, std::memory_order_relaxed);
  std::atomic<std::size_t> ready{0};  // phases [0, ready) have ended
  std::atomic<bool> broken{false};
  // Ends phase k and every phase of no parts after it.
  const auto close_from = [&](std::size_t k) {
    do {
      end(k);
      ++k;
    } while (k < phases && counts[k] == 0);
    ready.store(k, std::memory_order_release);
  };
  std::size_t lead = 0;
  while (lead < phases && counts[lead] == 0) end(lead++);
  ready.store(lead, std::memory_order_relaxed);
  share_parts(workers, first[phases], [&](std::size_t q, int worker) {
    const std::size_t k =
        static_cast<std::size_t>(std::upper_bound(first.begin(), first.end(), q) - first.begin()) -
        1;
    while (ready.load(std::memory_order_acquire) < k) {
      if (broken.load(std::memory_order_relaxed)) return;
      std::this_thread::yield();
    }
    try {
      part(k, q - first[k], worker);
      if (ended[k].fetch_add(1, std::memory_order_acq_rel) + 1 == counts[k]) close_from(k);
    } catch (...) {
      broken.store(true, std::memory_order_relaxed);
      throw;
    }
  });
}

}  // namespace siftcast
