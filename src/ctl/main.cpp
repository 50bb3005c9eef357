#include "ctl/CtlCommands.h"
#include "ctl/CtlOptions.h"
#include "ctl/CtlOutput.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char* argv[])
{
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto parsed = CtlOptions::Parse(arguments);
    if (!parsed.options) {
        CtlOutput output(stdout, stderr, CtlOptions::AsksForJson(arguments));
        output.Outcome(static_cast<int>(ExitCode::Usage), parsed.error + " (rk9417ctl --help for usage)");
        output.Flush();
        return static_cast<int>(ExitCode::Usage);
    }
    const auto& options = *parsed.options;
    if (options.command == CtlOptions::Command::Help || options.command == CtlOptions::Command::Version) {
        const auto text =
            options.command == CtlOptions::Command::Help ? CtlOptions::HelpText() : CtlOptions::VersionText();
        std::fputs(text.c_str(), stdout);
        return static_cast<int>(ExitCode::Success);
    }
    CtlOutput commandOutput(stdout, stderr, options.json);
    const auto result = CtlCommands::Run(options, commandOutput);
    commandOutput.Flush();
    return static_cast<int>(result);
}
