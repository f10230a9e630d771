// Work between two questions of a stop check, measured in pages of memory
// touched rather than in time, so that a test of a core's cadence decides
// the same on a busy machine as on an idle one.
//
// Memory the meter watches starts with no access: the first touch of each
// page faults, the meter opens the page and counts it in the current
// stretch, and a question (question(), from the stop check) ends the
// stretch. Two kinds of memory:
//  - arrays the test hands the core (Array): closed again at every
//    question, so that a stretch counts the pages of them that the core
//    read or wrote since the last question, which grows with the
//    candidates or entries a pass handles;
//  - the blocks of a megabyte or more that the code under test allocates
//    while the meter runs (through the tests' allocator): opened once, so
//    that a stretch counts the fresh pages first touched in it.
// Linux only, and not under an emulator (available() says); elsewhere the
// tests that use it skip.
#pragma once

#include <cstddef>
#include <vector>

namespace page_meter {

bool available();

// What the meter saw from start() to stop(): the most pages of any one
// array, and of fresh blocks, touched in one stretch (before the first
// question, between two, or after the last), and the questions.
struct Stretches {
  std::size_t most_array_pages = 0;
  std::size_t most_fresh_pages = 0;
  long questions = 0;
};

// Starts a measurement: the arrays closed, blocks allocated from now on
// watched. Not reentrant: one measurement at a time.
void start();
// Ends the current stretch; called from the stop check, from any thread
// (one at a time, as the cores call their check).
void question();
// Ends the measurement and the last stretch; the arrays open again.
Stretches stop();

// The page size the meter works in.
std::size_t page_bytes();

// A stop check that never says stop: each question ends a stretch.
inline bool check(void*) {
  question();
  return false;
}

// An array of n doubles, on pages of its own, watched while it lives.
class Array {
 public:
  explicit Array(std::size_t n);
  explicit Array(const std::vector<double>& values);
  ~Array();
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  double* data() const { return data_; }
  std::size_t size() const { return size_; }
  // The most of its pages touched in one stretch of the last measurement.
  std::size_t most_pages() const;

 private:
  void release_array();

  double* data_;
  std::size_t size_;
  std::size_t bytes_;
  void* region_ = nullptr;
};

// For the tests' allocator: a block of `bytes` whose usable memory starts
// on a page of its own, `header` bytes of header before it, when the meter
// runs and the block is a megabyte or more; null otherwise. release()
// frees such a block and says whether the pointer (as allocate returned
// it, the header's start) was one.
void* allocate(std::size_t bytes, std::size_t header);
bool release(void* block);

}  // namespace page_meter
