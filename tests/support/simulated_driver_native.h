// Hosting a simulated driver natively: an ipmidev-sim daemon started in the
// suite's own network namespace, and the programs run beside it, each
// behind the launcher that EMPCTL_E2E_LAUNCHER names (say a memory checker
// and its options), so that its findings land on the stderr and exit
// status the cases check anyway.
#pragma once

#include "simulated_driver.h"

#include <string>
#include <vector>

// -1 from main, as a shell sees it.
#define NATIVE_NO_DEVICE_STATUS 255

// How long one program may run: a launcher can make each start take a
// second or more.
int GetNativeRunTimeout();

std::vector<std::string> WithLauncher(const std::vector<std::string>& Command);

// Whether EMPCTL_E2E_LAUNCHER names a launcher, which makes every run slower.
bool HasLauncher();

// The command that starts SimPath as Driver says, logging every request to
// Folder/wire.log and keeping its setting in Folder/setting.state.
std::vector<std::string> SimulatedDriverCommand(const std::string& SimPath,
                                                const SimulatedDriver& Driver,
                                                const std::string& Folder);

// What the daemon of SimulatedDriverCommand left in Folder: the requests
// it received, as "<code> <input bytes> out=<output length>", and its
// stored setting.
std::vector<std::string> ReadSimulatedWire(const std::string& Folder);
uint32_t ReadSimulatedSetting(const std::string& Folder);
