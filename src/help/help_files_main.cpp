// Writes the manual pages and the bash completion from the programs' help
// at build time:
//   penwick_help_files man penwick|penwick-cli VERSION DATE
//   penwick_help_files bash-completion penwick-cli
#include <iostream>
#include <string_view>

#include "app/launch_args.h"
#include "cli/cli_help.h"

int main(int argc, char** argv) {
  const std::string_view kind = argc > 2 ? argv[1] : "";
  const std::string_view program = argc > 2 ? argv[2] : "";
  const penwick::help::Page* page = nullptr;
  if (program == "penwick") page = &penwick::app::app_help_page();
  if (program == "penwick-cli") page = &penwick::cli::cli_help_page();
  if (page != nullptr && kind == "man" && argc == 5) {
    std::cout << penwick::help::man_page(*page, argv[3], argv[4]);
    return 0;
  }
  if (page != nullptr && kind == "bash-completion" && argc == 3) {
    std::cout << penwick::help::bash_completion(*page);
    return 0;
  }
  std::cerr << "usage: penwick_help_files man penwick|penwick-cli VERSION DATE\n"
               "       penwick_help_files bash-completion penwick-cli\n";
  return 2;
}
