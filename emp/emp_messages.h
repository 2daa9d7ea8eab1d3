// The tool's own texts for what happens at the device. empctl prints them;
// empctl-dsc carries them, without the line end, in its messages.
#pragma once

#define EMP_MESSAGE_NO_DEVICE "Unable to open handle to IPMI driver!\n"
#define EMP_MESSAGE_READBACK_FAILURE "Could not readback IPMI setting, status = 0x%x\n"
#define EMP_MESSAGE_WRITE_SUCCESS "Successfully wrote IPMI setting\nVerifying setting....\n"
#define EMP_MESSAGE_WRITE_FAILURE "Could not write IPMI setting, status = 0x%x\n"
#define EMP_MESSAGE_SHOW_MISMATCH "IPMI status 0x%x read 0x%x, expected 0x34 or 0xb4\n"
// The last placeholder is the target byte.
#define EMP_MESSAGE_CHANGE_MISMATCH "IPMI status 0x%x read 0x%x, expected 0x%x\n"
#define EMP_MESSAGE_POWER_CYCLE_NOTICE                                                             \
    "Please shutdown the system, remove both power cords from the system for 20 seconds, "         \
    "reinsert line cables and reboot for the settings to take effect.\n"
