// A simulated driver's state and scripted faults for one case, told
// independently of how the driver is hosted: natively an ipmidev-sim
// daemon (simulated_driver_native.h), under Wine the kernel driver
// (simulated_driver_windows.h).
#pragma once

#include <cstdint>

struct SimulatedDriver {
    uint8_t Setting = 0xB4;
    uint8_t Status = 0x00;
    uint32_t ReadBytes = 20;
    bool FailReads = false;
    uint32_t ReadError = 0;
    bool FailWrites = false;
    uint32_t WriteError = 0;
    bool KeepSetting = false;
};
