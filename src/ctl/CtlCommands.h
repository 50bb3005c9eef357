#pragma once

#include "ctl/CtlOptions.h"
#include "ctl/CtlOutput.h"
#include "core/InputDataFile.h"

#include <memory>

class ChargerBus;

// The exit status of rk9417ctl.
enum class ExitCode { Success = 0, TransactionFailed = 1, Usage = 2, NoAdapter = 3 };

namespace CtlCommands {

// Runs a parsed command line (not --help or --version).
ExitCode Run(const CtlOptions::Options& options, CtlOutput& output);

// Shared with watch: the values of an input data file as the charger gets
// them, in the order every tick writes them. False when a write failed.
bool WriteFileValues(ChargerBus& bus, const InputDataFile::Values& values, CtlOutput& output);
// Warns about each current or voltage outside the charger's limits, with
// the texts an input-by-file tick shows.
void WarnAboutLimits(const InputDataFile::Values& values, CtlOutput& output);

// Creates the chosen component and opens the first free adapter; on
// failure says why and sets failure to Usage or NoAdapter.
std::unique_ptr<ChargerBus> OpenBus(const CtlOptions::Options& options, CtlOutput& output, ExitCode& failure);

} // namespace CtlCommands

namespace CtlWatch {
ExitCode Run(const CtlOptions::Options& options, CtlOutput& output);
}
