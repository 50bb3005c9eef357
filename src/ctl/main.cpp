#include "ctl/CtlMain.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char* argv[])
{
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return CtlMain::Run(arguments, stdout, stderr);
}
