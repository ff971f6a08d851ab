#pragma once

// The windows that report a database problem reach databaseProblemText() through here.
#include "console/command_line.h"
#include "shell/database_choice.h"

#include <functional>

namespace shell {

// The whole program: the command line (--database PATH, --create-database PATH), the
// database setting, then the main menu. `registerForms` registers the windows that live
// outside the shell (the sale window, the passenger list).
int startProgram(int argc, char** argv, const std::function<void()>& registerForms);

} // namespace shell
