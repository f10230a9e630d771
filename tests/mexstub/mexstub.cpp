#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mex.h"

struct mxArray {
  mxClassID cls;
  std::size_t m;
  std::size_t n;
  std::size_t dims;
  mxComplexity complexity;
  mexstub::Storage storage;
  std::vector<unsigned char> real;  // exactly the bytes the data need
  std::vector<unsigned char> imag;
};

namespace {

struct Registry {
  // Held by pointer, so that an array's address survives growth of the vector.
  std::vector<std::unique_ptr<mxArray>> arrays;
  std::size_t created = 0;
};

// One per thread: an array is freed by release_all on the thread that made it, or when that thread
// ends.
thread_local Registry registry;

// Ctrl-C: the query answers yes once asked this many more times (-1: never).
std::atomic<long> interrupt_countdown{-1};
std::atomic<long> interrupt_asked{0};

// What leaving an interrupted call throws, for mexstub::call to catch.
struct Interrupted {};

[[noreturn]] void unsupported(const char* what) {
  std::fprintf(stderr, "mex stand-in: unsupported: %s\n", what);
  std::abort();
}

const mxArray* checked(const mxArray* a) {
  if (a == nullptr) unsupported("null mxArray");
  return a;
}

std::size_t element_size(mxClassID cls) {
  switch (cls) {
    case mxDOUBLE_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS:
    case mxCELL_CLASS:    // one pointer per element
    case mxSTRUCT_CLASS:  // one pointer per element, a single field
      return 8;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS:
      return 4;
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
    case mxCHAR_CLASS:
      return 2;
    case mxINT8_CLASS:
    case mxUINT8_CLASS:
    case mxLOGICAL_CLASS:
      return 1;
    case mxFUNCTION_CLASS:  // no data of its own
      return 0;
    default:
      unsupported("class");
  }
}

mxArray* adopt(std::unique_ptr<mxArray> a) {
  registry.arrays.push_back(std::move(a));
  return registry.arrays.back().get();
}

// The const_cast mirrors the interface, which hands out writable pointers even for const arrays.
void* data_or_null(const std::vector<unsigned char>& bytes) {
  // Empty data has no address, as on the hosts.
  return bytes.empty() ? nullptr : const_cast<unsigned char*>(bytes.data());
}

}  // namespace

void mexErrMsgIdAndTxt(const char* id, const char* format, ...) {
  // With the format fixed to "%s", exactly one string argument can be read below; any other format
  // would make that va_arg read wrong.
  if (std::string(format) != "%s") {
    std::fprintf(stderr, "mexstub: mexErrMsgIdAndTxt takes only the format %%s\n");
    std::abort();
  }
  va_list args;
  va_start(args, format);
  // Copied into a string before the throw, since the caller's buffer may be gone once the stack
  // unwinds.
  const std::string message = va_arg(args, const char*);
  va_end(args);
  throw mexstub::Error(id, message);
}

double* mxGetPr(const mxArray* a) { return static_cast<double*>(data_or_null(checked(a)->real)); }

void* mxGetData(const mxArray* a) { return data_or_null(checked(a)->real); }

std::size_t mxGetM(const mxArray* a) { return checked(a)->m; }

std::size_t mxGetN(const mxArray* a) { return checked(a)->n; }

// Taken from the shape, not the storage, so a sparse array reports m*n rather than its nonzero
// capacity.
std::size_t mxGetNumberOfElements(const mxArray* a) { return checked(a)->m * a->n; }

std::size_t mxGetNumberOfDimensions(const mxArray* a) { return checked(a)->dims; }

bool mxIsDouble(const mxArray* a) { return checked(a)->cls == mxDOUBLE_CLASS; }

bool mxIsComplex(const mxArray* a) { return checked(a)->complexity == mxCOMPLEX; }

bool mxIsSparse(const mxArray* a) { return checked(a)->storage == mexstub::Storage::sparse; }

mxClassID mxGetClassID(const mxArray* a) { return checked(a)->cls; }

bool mxIsChar(const mxArray* a) { return checked(a)->cls == mxCHAR_CLASS; }

int mxGetString(const mxArray* a, char* buffer, mwSize size) {
  // Without room for the terminator nothing may be written, and size - 1 below would wrap around.
  if (size == 0) return 1;
  if (!mxIsChar(a)) {
    buffer[0] = '\0';
    return 1;
  }
  // The hosts hold chars as 16-bit code units; the stand-in, as they come.
  const std::size_t count = a->real.size() / element_size(mxCHAR_CLASS);
  // One char is kept for the terminator: "abc" with size 4 copies 3 and returns 0, with size 3
  // copies 2 and returns 1.
  const std::size_t copied = count < size - 1 ? count : size - 1;
  for (std::size_t i = 0; i < copied; ++i) {
    std::uint16_t unit;
    std::memcpy(&unit, a->real.data() + i * sizeof unit, sizeof unit);
    buffer[i] = static_cast<char>(unit < 128 ? unit : '?');
  }
  buffer[copied] = '\0';
  return copied == count ? 0 : 1;
}

mxArray* mxCreateUninitNumericMatrix(mwSize m, mwSize n, mxClassID cls, mxComplexity complexity) {
  if (cls != mxDOUBLE_CLASS || complexity != mxREAL) {
    unsupported("mxCreateUninitNumericMatrix of other than real doubles");
  }
  if (m > 0x7fffffff || n > 0x7fffffff) {
    unsupported("a size beyond 32 bits in mxCreateUninitNumericMatrix");
  }
  // Counted here and not in make, so that inputs a test builds itself don't show up in created().
  ++registry.created;
  mxArray* a = mexstub::make(mxDOUBLE_CLASS, m, n);
  // Empty data has a null address, which memset must not be given even for zero bytes.
  if (mexstub::byte_count(a) > 0) std::memset(mexstub::bytes(a), 0x5a, mexstub::byte_count(a));
  return a;
}

mxArray* mxCreateDoubleScalar(double value) {
  ++registry.created;
  return mexstub::make_double(1, 1, {value});
}

bool mexstub_interrupt_pending() {
  ++interrupt_asked;
  long left = interrupt_countdown.load();
  // A failed exchange reloads `left`, so threads polling together each use up one step. From 2,
  // the queries see 2, 1 and then 0: two answer no, and the third and later ones yes. At -1 the
  // loop is skipped and the answer is no.
  while (left > 0 && !interrupt_countdown.compare_exchange_weak(left, left - 1)) {
  }
  return left == 0;
}

void mexstub_leave_interrupted() { throw Interrupted{}; }

namespace mexstub {

mxArray* make(mxClassID cls, std::size_t m, std::size_t n, mxComplexity complexity, Storage storage,
              std::size_t nonzeros) {
  if (storage == Storage::sparse && cls != mxDOUBLE_CLASS && cls != mxLOGICAL_CLASS) {
    unsupported("sparse array of a class other than double or logical");
  }
  // The data's size follows the nonzero capacity when sparse, so m and n can be large without
  // using memory.
  const std::size_t elements = storage == Storage::sparse ? nonzeros : m * n;
  auto a = std::make_unique<mxArray>();
  a->cls = cls;
  a->m = m;
  a->n = n;
  a->dims = 2;
  a->complexity = complexity;
  a->storage = storage;
  a->real.assign(elements * element_size(cls), 0);
  if (complexity == mxCOMPLEX) a->imag.assign(a->real.size(), 0);
  return adopt(std::move(a));
}

mxArray* make_double(std::size_t m, std::size_t n, const std::vector<double>& values) {
  if (values.size() != m * n) unsupported("make_double: values do not fill m-by-n");
  mxArray* a = make(mxDOUBLE_CLASS, m, n);
  if (!values.empty()) std::memcpy(a->real.data(), values.data(), a->real.size());
  return a;
}

mxArray* column(const std::vector<double>& values) { return make_double(values.size(), 1, values); }

mxArray* text(const std::string& text) {
  mxArray* a = make(mxCHAR_CLASS, 1, text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Through unsigned char, so that a byte above 127 isn't sign-extended: 0xE9 becomes 233, not
    // 65513.
    const std::uint16_t unit = static_cast<unsigned char>(text[i]);
    std::memcpy(a->real.data() + i * sizeof unit, &unit, sizeof unit);
  }
  return a;
}

void set_dimensions(mxArray* a, std::size_t dims) {
  if (dims < 2) unsupported("fewer than 2 dimensions");
  a->dims = dims;
}

void claim_shape(mxArray* a, std::size_t m, std::size_t n) {
  checked(a);
  // Only the shape changes; byte_count and doubles go by the storage and still report the real
  // data.
  a->m = m;
  a->n = n;
}

unsigned char* bytes(mxArray* a) { return static_cast<unsigned char*>(mxGetData(a)); }

std::size_t byte_count(const mxArray* a) { return checked(a)->real.size(); }

mxClassID class_of(const mxArray* a) { return checked(a)->cls; }

bool is_complex(const mxArray* a) { return checked(a)->complexity == mxCOMPLEX; }

std::vector<double> doubles(const mxArray* a) {
  if (class_of(a) != mxDOUBLE_CLASS) unsupported("doubles of a non-double array");
  // Sized by the stored bytes, so a sparse array gives its nonzero capacity of values, not m*n.
  std::vector<double> values(a->real.size() / sizeof(double));
  if (!values.empty()) std::memcpy(values.data(), a->real.data(), a->real.size());
  return values;
}

std::size_t created() { return registry.created; }

void release_all() {
  interrupt_countdown = -1;
  // Swapping with an empty vector gives back the list's own memory too, which clear() would keep.
  // Pointers to the arrays dangle afterwards.
  std::vector<std::unique_ptr<mxArray>>().swap(registry.arrays);
  registry.created = 0;
}

Call call(int nlhs, const std::vector<const mxArray*>& inputs) {
  Call result;
  // A call with nlhs of 0 still gets one slot, since a module may return a value then.
  result.outputs.assign(nlhs > 1 ? static_cast<std::size_t>(nlhs) : 1, nullptr);
  try {
    mexFunction(nlhs, result.outputs.data(), static_cast<int>(inputs.size()),
                const_cast<const mxArray**>(inputs.data()));
  } catch (const Error& e) {
    result.refused = true;
    result.error = e.what();
    result.identifier = e.identifier;
  } catch (const Interrupted&) {
    result.interrupted = true;
  }
  return result;
}

void interrupt_after(long polls) {
  interrupt_countdown = polls;
  interrupt_asked = 0;
}
long interrupt_polls() { return interrupt_asked; }

}  // namespace mexstub
