// Writes the known-answer table to standard output. The table committed in
// tests/support/known_answers.txt was made on x86-64 with
//   cmake --build build --target known_answers_make
//   build/tests/known_answers_make > tests/support/known_answers.txt
#include <cstdio>

#include "known_answers_digest.h"

int main() {
  std::printf(
      "# Results of the known-answer problems (tests/support/known_answers.h), made on x86-64.\n"
      "# Every NaN is digested as one pattern. Regenerate with\n"
      "#   cmake --build build --target known_answers_make\n"
      "#   build/tests/known_answers_make > tests/support/known_answers.txt\n");
  for (const std::string& l : known::lines()) std::printf("%s\n", l.c_str());
  return 0;
}
