// Writes a generated, organized notebook database for measurements that need
// a file, such as the app's start-up (scripts/bench.sh):
//
//   make_notebook OUTPUT.sqlite COUNT
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "notebook.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_notebook OUTPUT.sqlite COUNT\n");
    return 2;
  }
  const std::filesystem::path output = argv[1];
  std::filesystem::remove(output);
  penwick::bench::fill_database(output, penwick::bench::generate_notebook(std::strtoul(argv[2], nullptr, 10)));
  return 0;
}
