// Reading the instance from standard input without ever waiting on it for
// long. An engine that has an instance writes it whole and closes the pipe
// as it starts the program; one that has none may hand down its own
// standard input instead: a console, the null device, or a pipe that some
// caller holds open and never writes.
#pragma once

#include "dsc_resource.h"

// How long a pipe or socket may stay silent before it counts as no input.
#define DSC_INPUT_FIRST_BYTE_WAIT_MS 500u
// How long an input that has begun may take to end.
#define DSC_INPUT_END_WAIT_MS 5000u

// No input (Given false): no standard input, a console or terminal, or a
// pipe on which neither a byte nor its end arrived within the first wait.
// Otherwise everything up to the end of input, or one byte past
// DSC_INPUT_LIMIT; NotClosed when the end did not come within the second
// wait.
DscInput ReadDscStandardInput();
