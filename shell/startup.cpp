#include "shell/startup.h"
namespace shell {
int startProgram(int, char**, const std::function<void()>&) { return 0; }
} // namespace shell
