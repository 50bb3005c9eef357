#pragma once

#include "core/InputDataFile.h"
#include "ctl/CtlOptions.h"
#include "ctl/CtlOutput.h"

#include <memory>
#include <optional>
#include <string>

class ChargerBus;

// The exit status of rk9417ctl; StoppedBy gives the one for a stop signal.
enum class ExitCode { Success = 0, TransactionFailed = 1, Usage = 2, NoAdapter = 3 };

namespace CtlCommands {

// A set on a failing bus that SIGINT or SIGTERM ended: 128 plus the
// signal's number (130, 143), as a shell reports a program a signal ended.
ExitCode StoppedBy(int signal);

// Runs a parsed command line (not --help or --version).
ExitCode Run(const CtlOptions::Options& options, CtlOutput& output);

// Shared with watch: the values of an input data file as the charger gets
// them, in the order every tick writes them; with readBack each register is
// read back and compared. False when a write or the comparison failed.
// A stop signal on a failing bus ends it early, saying which registers
// were written (the bus's StopSignal is then set).
bool WriteFileValues(ChargerBus& bus, const InputDataFile::Values& values, bool readBack, CtlOutput& output);
// Warns about each current or voltage outside the charger's limits, with
// the texts an input-by-file tick shows (written only with --force).
void WarnAboutLimits(const InputDataFile::Values& values, CtlOutput& output);
// Why the file's values must not be written without --force (the first
// current or voltage outside its limits), empty when all are within them.
std::string FileLimitRefusal(const InputDataFile::Values& values);
// The values of the command's input data file, or nothing after refusing an
// unreadable file or, without --force, a value outside the limits.
std::optional<InputDataFile::Values> ReadFileToWrite(const CtlOptions::Options& options, CtlOutput& output,
                                                     ExitCode& failure);

// Whether a command may start before its adapter is plugged in.
enum class AdapterWait { No, WhenEventsWatched };

// Creates the chosen component and opens the first free adapter; on
// failure says why and sets failure to Usage or NoAdapter. With
// WhenEventsWatched, finding no adapter is not a failure where the
// component follows device events: the bus is handed back after one line
// saying so, and the adapter is taken up when it is plugged in.
std::unique_ptr<ChargerBus> OpenBus(const CtlOptions::Options& options, CtlOutput& output, ExitCode& failure,
                                    AdapterWait wait = AdapterWait::No);

} // namespace CtlCommands

namespace CtlWatch {
ExitCode Run(const CtlOptions::Options& options, CtlOutput& output);
// The ticks on an open bus, starting from the file's values as first read.
ExitCode RunOn(const CtlOptions::Options& options, CtlOutput& output, InputDataFile::Values first, ChargerBus& bus);
} // namespace CtlWatch
