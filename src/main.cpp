// The Pelko executable: the desktop app, or the MCP bridge client when started with "--mcp-bridge".
#include "desktop/window.hpp"

int main(int argc, char** argv) {
  pelko::desktop::DesktopFrontend frontend(std::vector<std::string>(argv, argv + argc));
  return pelko::app::process_main(argc, argv, frontend);
}
