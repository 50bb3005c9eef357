#include "ctl/CtlMain.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char* argv[])
{
    // A file size limit (ulimit -f) is a full disk to us: the write that
    // crosses it fails with EFBIG and is told, rather than killing the tool
    // half-way through a file.
    std::signal(SIGXFSZ, SIG_IGN);
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return CtlMain::Run(arguments, stdout, stderr);
}
