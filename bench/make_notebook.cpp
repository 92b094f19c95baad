// Writes a generated notebook to a new database file, for benchmarks that drive the real window:
//
//   make_notebook DATABASE COUNT
//
// The folder of DATABASE is created when missing; DATABASE itself must not exist.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "notebook.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_notebook DATABASE COUNT\n");
    return 2;
  }
  const std::filesystem::path database = argv[1];
  char* end = nullptr;
  const unsigned long count = std::strtoul(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || count == 0) {
    std::fprintf(stderr, "make_notebook: COUNT must be a positive number, got '%s'\n", argv[2]);
    return 2;
  }
  try {
    if (std::filesystem::exists(database)) {
      std::fprintf(stderr, "make_notebook: %s already exists\n", database.c_str());
      return 1;
    }
    if (database.has_parent_path()) std::filesystem::create_directories(database.parent_path());
    penwick::bench::fill_database(database, penwick::bench::generate_notebook(count));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_notebook: %s\n", error.what());
    return 1;
  }
  return 0;
}
