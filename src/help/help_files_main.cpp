// Writes the manual pages and the bash completion from the programs' help
// at build time:
//   penwick_help_files man penwick|penwick-cli VERSION DATE OUT
//   penwick_help_files bash-completion penwick-cli OUT
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "app/launch_args.h"
#include "cli/cli_help.h"

int main(int argc, char** argv) {
  const std::string_view kind = argc > 2 ? argv[1] : "";
  const std::string_view program = argc > 2 ? argv[2] : "";
  const penwick::help::Page* page = nullptr;
  if (program == "penwick") page = &penwick::app::app_help_page();
  if (program == "penwick-cli") page = &penwick::cli::cli_help_page();
  std::string text;
  const char* out = nullptr;
  if (page != nullptr && kind == "man" && argc == 6) {
    text = penwick::help::man_page(*page, argv[3], argv[4]);
    out = argv[5];
  } else if (page != nullptr && kind == "bash-completion" && argc == 4) {
    text = penwick::help::bash_completion(*page);
    out = argv[3];
  } else {
    std::cerr << "usage: penwick_help_files man penwick|penwick-cli VERSION DATE OUT\n"
                 "       penwick_help_files bash-completion penwick-cli OUT\n";
    return 2;
  }
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) {
    std::cerr << "penwick_help_files: could not write " << out << '\n';
    return 1;
  }
  return 0;
}
