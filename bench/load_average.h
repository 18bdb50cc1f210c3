#pragma once
// The machine's load averages over 1, 5 and 15 minutes, as the benchmarks
// print them beside their figures (a busy machine explains a slow run).
#include <fstream>
#include <string>

namespace quillet::bench {

inline std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace quillet::bench
