// Writes a generated notebook to a new database file, for benchmarks that
// drive the real window (the page at 10,000 notes):
//
//   make_notebook DATABASE [COUNT]
//
// COUNT defaults to 10,000. The file must not exist yet.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "notebook.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make_notebook DATABASE [COUNT]\n");
    return 2;
  }
  const std::filesystem::path database = argv[1];
  const long count = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 10000;
  if (count <= 0) {
    std::fprintf(stderr, "make_notebook: COUNT must be a positive number\n");
    return 2;
  }
  if (std::filesystem::exists(database)) {
    std::fprintf(stderr, "make_notebook: %s exists already\n", database.c_str());
    return 1;
  }
  try {
    if (database.has_parent_path()) std::filesystem::create_directories(database.parent_path());
    penwick::bench::fill_database(database, penwick::bench::generate_notebook(static_cast<std::size_t>(count)));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_notebook: %s\n", error.what());
    return 1;
  }
  return 0;
}
