/*
 * Turns one command line into an exit status: a refused line is reported through a CtlOutput, help
 * and version text go straight to out, and every other command runs through CtlCommands::Run,
 * whose output is flushed before returning.
 */
#include "ctl/CtlMain.h"

#include "ctl/CtlCommands.h"
#include "ctl/CtlOptions.h"
#include "ctl/CtlOutput.h"

namespace CtlMain {

int Run(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err)
{
    const auto parsed = CtlOptions::Parse(arguments);
    if (!parsed.options) {
        // The line could not be parsed, so JSON is chosen by scanning the raw arguments rather
        // than from options.
        CtlOutput output(out, err, CtlOptions::AsksForJson(arguments));
        output.Outcome(static_cast<int>(ExitCode::Usage), parsed.error + " (rk9417ctl --help for usage)");
        output.Flush();
        return static_cast<int>(ExitCode::Usage);
    }
    const auto& options = *parsed.options;
    if (options.command == CtlOptions::Command::Help || options.command == CtlOptions::Command::Version) {
        const auto text =
            options.command == CtlOptions::Command::Help ? CtlOptions::HelpText() : CtlOptions::VersionText();
        // Help and version bypass CtlOutput, so --json has no effect on them.
        std::fputs(text.c_str(), out);
        return static_cast<int>(ExitCode::Success);
    }
    CtlOutput commandOutput(out, err, options.json);
    const auto result = CtlCommands::Run(options, commandOutput);
    commandOutput.Flush();
    return static_cast<int>(result);
}

} // namespace CtlMain
