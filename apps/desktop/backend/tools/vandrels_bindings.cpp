// vandrels-bindings: writes the page's typed command bindings (TypeScript) from the command
// registry, to the file named on the command line or to standard output.

#include <fstream>
#include <iostream>
#include <string_view>

#include "vandrels/base/files.hpp"
#include "vandrels/desktop/ipc/bindings.hpp"
#include "vandrels/desktop/ipc/builder.hpp"

int main(int argc, char** argv) {
  namespace ipc = vandrels::desktop::ipc;
  constexpr const char* kUsage = "usage: vandrels-bindings [OUTPUT.ts]\n";
  // --help prints and exits 0 before the registry is built.
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::cout << "vandrels-bindings writes the page's typed command bindings, generated from the command\n"
                 "registry, to OUTPUT.ts (atomically) or, without an argument, to standard output.\n"
              << kUsage;
    return 0;
  }
  // Any other single argument starting with '-' is an unknown option with status 2. So an output
  // path cannot begin with '-'.
  if (argc == 2 && std::string_view(argv[1]).starts_with("-")) {
    std::cerr << "vandrels-bindings: unknown option " << argv[1] << "\n" << kUsage;
    return 2;
  }
  // The same text goes to standard output or to the file. It is built from the command registry
  // returned by ipc_builder().
  std::string text = ipc::generate_typescript_bindings(*ipc::ipc_builder());
  if (argc < 2) {
    std::cout << text;
    return 0;
  }
  // More than one argument is bad usage and gets status 2, and nothing is written.
  if (argc > 2) {
    std::cerr << kUsage;
    return 2;
  }
  // A failed write prints its message and exits with status 1.
  auto written = vandrels::base::atomic_write(argv[1], text);
  if (!written) {
    std::cerr << "vandrels-bindings: " << written.error().message << "\n";
    return 1;
  }
  return 0;
}
