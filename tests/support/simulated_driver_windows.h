// Hosting a simulated driver under Wine: the kernel driver in the build's
// own Wine prefix takes its state and scripted faults from its service
// key's Parameters, which a case sets before it runs, and records every
// request there.
#pragma once

#include "simulated_driver.h"

#include <string>
#include <vector>

// The folder of the running test program, where the build puts the
// programs under test.
std::string FolderOfThisProgram();

// Puts the driver in the state Driver describes and empties its request
// log; a failure fails the current test.
void ScriptDriver(const SimulatedDriver& Driver);

// The driver's records, rendered as the native simulated driver logs them.
std::vector<std::string> ReadRequestLog();

// The setting byte the driver holds, or 0xFFFFFFFF when it cannot be read.
uint32_t ReadStoredSetting();

// Starts or stops the driver's service and waits until it gets there.
bool ControlDriverService(bool Running);
