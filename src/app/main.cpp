// Entry point of the desktop application.
#include <span>

#include "app/desktop_app.h"
#include "app/launch_args.h"

int main(int argc, char** argv) {
  const auto options = penwick::app::parse_launch_arguments(
      std::span<const char* const>(argv + (argc > 0 ? 1 : 0), argc > 0 ? static_cast<std::size_t>(argc - 1) : 0));
  penwick::app::DesktopApp app(options);
  return app.run(argc > 0 ? argv[0] : "penwick");
}
