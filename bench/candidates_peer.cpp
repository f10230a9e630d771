// pairsift_candidates' core beside the brute-force matcher users reach for
// (OpenCV's, where this build found it) on the same descriptors, in one
// run: SIFT-like (128 whole numbers 0-255, as single) and 256-bit binary
// ones, each matched for its two nearest (k = 1 and the next beyond, the
// peer's knnMatch with k = 2), one thread and four; and the arithmetic
// floor of this processor for the operations a distance needs.
// Usage: candidates_peer [--quick] [sizes ...]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "distance_kernels.h"
#include "nearest_candidates.h"

#if defined(SIFTCAST_PEER_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#endif

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define SIFTCAST_FLOOR 1
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The least of `repeats` timings of f, in seconds.
double least_seconds(int repeats, const std::function<void()>& f) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

// Row-major descriptors, as a feature extractor hands them out, and the
// same in column-major order, as Octave hands them to the module.
struct Descriptors {
  int rows, cols;
  std::vector<float> sift;           // row-major, whole numbers 0-255
  std::vector<std::uint8_t> binary;  // row-major, packed bits
  std::vector<float> sift_by_columns;
  std::vector<std::uint8_t> binary_by_columns;
};

// n keypoints; `seen_again` the first image's descriptors with noise, in
// another order, with a tenth of them replaced by keypoints of their own.
Descriptors draw(int n, int sift_cols, int binary_bytes, unsigned seed,
                 const Descriptors* seen_again = nullptr) {
  std::mt19937 rng(seed);
  Descriptors d{n, sift_cols, {}, {}, {}, {}};
  d.sift.resize(static_cast<std::size_t>(n) * sift_cols);
  d.binary.resize(static_cast<std::size_t>(n) * binary_bytes);
  std::vector<int> order(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  std::geometric_distribution<int> gradient(0.04);  // SIFT's many small bins
  for (int i = 0; i < n; ++i) {
    const bool again = seen_again != nullptr && rng() % 10 != 0;
    const int from = order[i];
    for (int j = 0; j < sift_cols; ++j) {
      int v = std::min(255, gradient(rng));
      if (again) {
        v = std::clamp(
            static_cast<int>(seen_again->sift[static_cast<std::size_t>(from) * sift_cols + j]) +
                static_cast<int>(rng() % 11) - 5,
            0, 255);
      }
      d.sift[static_cast<std::size_t>(i) * sift_cols + j] = static_cast<float>(v);
    }
    for (int j = 0; j < binary_bytes; ++j) {
      std::uint8_t v = static_cast<std::uint8_t>(rng());
      if (again) {
        v = seen_again->binary[static_cast<std::size_t>(from) * binary_bytes + j];
        if (rng() % 4 == 0) v = static_cast<std::uint8_t>(v ^ (1u << (rng() % 8)));
      }
      d.binary[static_cast<std::size_t>(i) * binary_bytes + j] = v;
    }
  }
  const auto by_columns = [n](const auto& row_major, int cols) {
    std::remove_const_t<std::remove_reference_t<decltype(row_major)>> out(row_major.size());
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < cols; ++j) {
        out[static_cast<std::size_t>(j) * n + i] =
            row_major[static_cast<std::size_t>(i) * cols + j];
      }
    }
    return out;
  };
  d.sift_by_columns = by_columns(d.sift, sift_cols);
  d.binary_by_columns = by_columns(d.binary, binary_bytes);
  return d;
}

struct Ours {
  std::vector<double> x, c, d;
  explicit Ours(int n) : x(n), c(2 * static_cast<std::size_t>(n)), d(n) {}
};

double ours_seconds(const Descriptors& a, const Descriptors& b, bool binary, int threads,
                    int repeats, Ours& out) {
  const DescriptorMatrix first =
      binary ? DescriptorMatrix{a.binary_by_columns.data(), DescriptorClass::uint8, a.rows, 32}
             : DescriptorMatrix{a.sift_by_columns.data(), DescriptorClass::float32, a.rows, a.cols};
  const DescriptorMatrix second =
      binary ? DescriptorMatrix{b.binary_by_columns.data(), DescriptorClass::uint8, b.rows, 32}
             : DescriptorMatrix{b.sift_by_columns.data(), DescriptorClass::float32, b.rows, b.cols};
  CandidateOptions options;
  options.metric = binary ? DescriptorMetric::hamming : DescriptorMetric::l2;
  options.threads = threads;
  return least_seconds(repeats, [&] {
    nearest_candidates(first, second, options, out.x.data(), out.c.data(), out.d.data());
  });
}

#if defined(SIFTCAST_PEER_OPENCV)
// The peer's brute-force matcher, two nearest a keypoint; and how many of
// its nearest are ours (ties in distance may fall either way).
double peer_seconds(const Descriptors& a, const Descriptors& b, bool binary, int repeats,
                    const Ours& ours, double& agree) {
  cv::setNumThreads(1);
  const cv::Mat first = binary
                            ? cv::Mat(a.rows, 32, CV_8U, const_cast<std::uint8_t*>(a.binary.data()))
                            : cv::Mat(a.rows, a.cols, CV_32F, const_cast<float*>(a.sift.data()));
  const cv::Mat second =
      binary ? cv::Mat(b.rows, 32, CV_8U, const_cast<std::uint8_t*>(b.binary.data()))
             : cv::Mat(b.rows, b.cols, CV_32F, const_cast<float*>(b.sift.data()));
  cv::BFMatcher matcher(binary ? cv::NORM_HAMMING : cv::NORM_L2);
  std::vector<std::vector<cv::DMatch>> matches;
  const double seconds =
      least_seconds(repeats, [&] { matcher.knnMatch(first, second, matches, 2); });
  long same = 0;
  for (int i = 0; i < a.rows; ++i) {
    same +=
        !matches[i].empty() && matches[i][0].trainIdx + 1 == static_cast<int>(ours.c[2 * i + 1]);
  }
  agree = static_cast<double>(same) / a.rows;
  return seconds;
}
#endif

#if defined(SIFTCAST_FLOOR)
// The vector unit's peak, in seconds an instruction, for what a distance
// needs: 16-bit multiply-adds of pairs into 32 bits (a 128-column
// distance takes 128 of them, 32 an AVX-512 instruction), and a word's
// exclusive or, bit count and sum (a 256-bit one takes 4 words, 8 an
// instruction). Twenty-four independent chains keep every unit busy, past
// the instructions' latency.
__attribute__((target("avx512f,avx512bw,avx512vnni"))) double multiply_add_seconds(long rounds) {
  __m512i acc[24];
  for (__m512i& v : acc) v = _mm512_setzero_si512();
  const __m512i a = _mm512_set1_epi32(0x00030001);
  const __m512i b = _mm512_set1_epi32(0x00020005);
  const auto start = Clock::now();
  for (long r = 0; r < rounds; ++r) {
    for (__m512i& v : acc) v = _mm512_dpwssd_epi32(v, a, b);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  int sink = 0;
  for (__m512i& v : acc) sink += _mm512_reduce_add_epi32(v);
  if (sink == 42) std::puts("");
  return seconds / (24.0 * static_cast<double>(rounds));
}

__attribute__((target("avx512f,avx512vpopcntdq"))) double bit_count_seconds(long rounds) {
  // Each chain's word feeds its next, so that no round can be folded.
  __m512i word[24];
  for (int j = 0; j < 24; ++j) word[j] = _mm512_set1_epi64(0x0123456789abcdefLL + j);
  const __m512i other = _mm512_set1_epi64(0x0f0f0f0f0f0f0f0fLL);
  const auto start = Clock::now();
  for (long r = 0; r < rounds; ++r) {
    for (__m512i& v : word)
      v = _mm512_add_epi64(v, _mm512_popcnt_epi64(_mm512_xor_si512(v, other)));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  long long sink = 0;
  for (__m512i& v : word) sink += _mm512_reduce_add_epi64(v);
  if (sink == 42) std::puts("");
  return seconds / (24.0 * static_cast<double>(rounds));
}
#endif

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else {
      sizes.push_back(std::atoi(argv[i]));
    }
  }
  if (sizes.empty()) sizes = quick ? std::vector<int>{300} : std::vector<int>{2000, 10000};
  const int repeats = quick ? 1 : 3;
  std::printf("lanes: %s\n",
              pairsift_candidates::lanes_name(pairsift_candidates::lanes_in_use()).c_str());
  double floor_sift = 0.0, floor_binary = 0.0;
#if defined(SIFTCAST_FLOOR)
  if (pairsift_candidates::lanes_in_use() == pairsift_candidates::Lanes::avx512) {
    const long rounds = quick ? 1000 : 20000000;
    floor_sift = 4 * multiply_add_seconds(rounds) * 1e9;
    floor_binary = 0.5 * bit_count_seconds(rounds) * 1e9;
  }
#endif
  std::printf(
      "| descriptors | n a side | ours, 1 thread | ours, 4 threads | 4 threads' speed-up | "
      "peer, 1 thread | ours faster by | floor | ours / floor | same nearest |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (const int n : sizes) {
    const Descriptors a = draw(n, 128, 32, 1);
    const Descriptors b = draw(n, 128, 32, 2, &a);
    for (const bool binary : {false, true}) {
      const double pairs = static_cast<double>(n) * n;
      Ours ours(n);
      const double one = ours_seconds(a, b, binary, 1, repeats, ours) / pairs * 1e9;
      Ours ours4(n);
      const double four = ours_seconds(a, b, binary, 4, repeats, ours4) / pairs * 1e9;
      if (ours.c != ours4.c) {
        std::fprintf(stderr, "4 threads gave other candidates than 1\n");
        return 1;
      }
      std::string peer = "-", faster = "-", agree = "-";
#if defined(SIFTCAST_PEER_OPENCV)
      double same = 0.0;
      const double theirs = peer_seconds(a, b, binary, repeats, ours, same) / pairs * 1e9;
      peer = std::to_string(theirs).substr(0, 5) + " ns";
      faster = std::to_string(theirs / one).substr(0, 4) + "x";
      agree = std::to_string(same).substr(0, 5);
#endif
      const double floor = binary ? floor_binary : floor_sift;
      std::printf("| %s | %d | %.3f ns | %.3f ns | %.2fx | %s | %s | %s | %s | %s |\n",
                  binary ? "256-bit binary" : "SIFT-like, 128 x single", n, one, four, one / four,
                  peer.c_str(), faster.c_str(),
                  floor > 0 ? (std::to_string(floor).substr(0, 5) + " ns").c_str() : "-",
                  floor > 0 ? (std::to_string(one / floor).substr(0, 4) + "x").c_str() : "-",
                  agree.c_str());
    }
  }
  std::printf(
      "(time a pair of descriptors: the least of %d runs; the floor is the vector "
      "unit's peak for the multiply-adds or bit counts a distance needs)\n",
      repeats);
  return 0;
}
