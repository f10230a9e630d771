// A stand-in for the MEX interface, for unit tests and fuzzing of the entry
// points. It offers what the entry points call and what tests need to build
// inputs and read results, and nothing else.
//
// Each array owns exactly the storage that its class and size need (a sparse
// one, its nonzero capacity), so a sanitizer sees any read past an input's
// data. mxGetPr and mxGetData give that storage as Octave does, whatever the
// class. mexErrMsgIdAndTxt throws mexstub::Error and so does not return; it
// takes no format but "%s" with one sentence. Arrays
// made through the stand-in are owned by it until mexstub::release_all().
// Anything outside what it supports aborts with a message.
#pragma once

// Marks the stand-in, for the host glue's interrupt query.
#define SIFTCAST_MEX_STAND_IN 1

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

typedef std::size_t mwSize;

enum mxClassID {
  mxUNKNOWN_CLASS,
  mxCELL_CLASS,
  mxSTRUCT_CLASS,
  mxLOGICAL_CLASS,
  mxCHAR_CLASS,
  mxVOID_CLASS,
  mxDOUBLE_CLASS,
  mxSINGLE_CLASS,
  mxINT8_CLASS,
  mxUINT8_CLASS,
  mxINT16_CLASS,
  mxUINT16_CLASS,
  mxINT32_CLASS,
  mxUINT32_CLASS,
  mxINT64_CLASS,
  mxUINT64_CLASS,
  mxFUNCTION_CLASS
};

enum mxComplexity { mxREAL = 0, mxCOMPLEX = 1 };

struct mxArray;

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

[[noreturn]] void mexErrMsgIdAndTxt(const char* id, const char* format, ...);
double* mxGetPr(const mxArray* a);
void* mxGetData(const mxArray* a);
std::size_t mxGetM(const mxArray* a);
std::size_t mxGetN(const mxArray* a);
std::size_t mxGetNumberOfElements(const mxArray* a);
std::size_t mxGetNumberOfDimensions(const mxArray* a);
bool mxIsDouble(const mxArray* a);
bool mxIsComplex(const mxArray* a);
bool mxIsSparse(const mxArray* a);
mxClassID mxGetClassID(const mxArray* a);
bool mxIsChar(const mxArray* a);
// Copies a char array's text, as ASCII, with its terminating zero into
// `buffer` of `size` chars: 0, or 1 (the text cut) when it does not fit or
// is no char array.
int mxGetString(const mxArray* a, char* buffer, mwSize size);
mxArray* mxCreateDoubleScalar(double value);
// Its data not zeroed but filled with the bytes 0x5a, a finite double
// (about 1.4e127) that no test expects, so that an entry left unwritten
// shows. Real double matrices only.
mxArray* mxCreateUninitNumericMatrix(mwSize m, mwSize n, mxClassID cls, mxComplexity complexity);

// The host's interrupt query, as the stand-in plays Ctrl-C: whether an
// interrupt is pending (from any thread), and leaving a call the way the
// host leaves an interrupted built-in, which mexstub::call catches.
bool mexstub_interrupt_pending();
[[noreturn]] void mexstub_leave_interrupted();

namespace mexstub {

// Ctrl-C pressed after the interrupt query has been asked `polls` times (0:
// before the call; -1: never, as after release_all); and how often it has
// been asked since.
void interrupt_after(long polls);
long interrupt_polls();

// What mexErrMsgIdAndTxt throws; what() is the message.
struct Error : std::runtime_error {
  Error(const std::string& id, const std::string& message)
      : std::runtime_error(message), identifier(id) {}
  std::string identifier;
};

enum class Storage { full, sparse };

// A new m-by-n array, its data zeroed. A sparse one holds `nonzeros`
// elements (real, and imaginary when complex); a full one m*n.
mxArray* make(mxClassID cls, std::size_t m, std::size_t n, mxComplexity complexity = mxREAL,
              Storage storage = Storage::full, std::size_t nonzeros = 0);

// A full real double m-by-n array holding `values` in column-major order.
mxArray* make_double(std::size_t m, std::size_t n, const std::vector<double>& values);

// A full real double column.
mxArray* column(const std::vector<double>& values);

// A 1-by-n char array holding `text`.
mxArray* text(const std::string& text);

// Marks an m-by-n array as having `dims` dimensions, its n being the
// product of all but the first, as the hosts count an N-d array's columns.
void set_dimensions(mxArray* a, std::size_t dims);

// Gives an array an m-by-n shape beyond its data, as no host would, for the
// refusals that must come before any data is read (counts beyond 32 bits).
void claim_shape(mxArray* a, std::size_t m, std::size_t n);

// The bytes behind mxGetData, for tests that fill inputs of any class.
unsigned char* bytes(mxArray* a);
std::size_t byte_count(const mxArray* a);

mxClassID class_of(const mxArray* a);
bool is_complex(const mxArray* a);
// The real doubles of a double array (mxGetPr's run).
std::vector<double> doubles(const mxArray* a);

// Arrays that entry points created through mxCreate* since the last release.
std::size_t created();
// Frees every array of this thread made through the stand-in.
void release_all();

// One call of mexFunction as a host makes it: at least one output slot, all
// null before the call. A refusal is caught; its message is kept in `error`
// and its identifier in `identifier`, and the slots stay as the module left
// them.
// A call left as an interrupted built-in is `interrupted`, not refused.
struct Call {
  std::vector<mxArray*> outputs;
  bool refused = false;
  bool interrupted = false;
  std::string error;
  std::string identifier;
};
Call call(int nlhs, const std::vector<const mxArray*>& inputs);

}  // namespace mexstub
