// Every platform's results against the table made on x86-64, bit for bit:
// each digest covers the bits of a whole result, except that any NaN
// matches any NaN (a NaN's sign and payload come from the processor, and
// the results promise NaN, not which one). So the results are the same
// across compilers and processors, not only equal to the literal forms in
// one binary.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "known_answers_digest.h"

namespace {

const char kTable[] =
#include "known_answers_table.inc"
    ;

TEST(KnownAnswers, EveryResultIsTheTablesToTheBit) {
  std::map<std::string, std::string> table;  // kind and name -> the whole line
  std::istringstream in(kTable);
  for (std::string l; std::getline(in, l);) {
    if (l.empty() || l[0] == '#') continue;
    const std::size_t second_tab = l.find('\t', l.find('\t') + 1);
    table[l.substr(0, second_tab)] = l;
  }
  const std::vector<std::string> computed = known::lines();
  EXPECT_EQ(computed.size(), table.size()) << "the table and the problems differ in number";
  int differ = 0;
  for (const std::string& l : computed) {
    const std::size_t second_tab = l.find('\t', l.find('\t') + 1);
    const auto it = table.find(l.substr(0, second_tab));
    if (it == table.end()) {
      ADD_FAILURE() << "not in the table: " << l;
    } else if (it->second != l) {
      ++differ;
      ADD_FAILURE() << "table:    " << it->second << "\ncomputed: " << l;
    }
  }
  std::printf("known answers: %zu of %zu differ from the table\n", static_cast<std::size_t>(differ),
              computed.size());
}

}  // namespace
