#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace CtlMain {

// The whole tool for one command line (without the program name): parses it,
// answers --help and --version, or runs the command. Returns the exit status;
// a refused command line gives 2 and a message on err.
int Run(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);

} // namespace CtlMain
