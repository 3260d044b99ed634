#include "vandrels/desktop/lib.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The toolkit and WebKit keep allocations until the process ends by design; leak reports of the
// desktop process would be theirs. The libraries' own tests keep leak checking on.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

int main(int argc, char** argv) { vandrels::desktop::run(argc, argv); }
