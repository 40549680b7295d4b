#pragma once

// The run of skiascan: read the command line, build the simulation through the
// procedural interface, then compute, add noise to, scale and write each frame.

namespace skiascan
{

/// The whole program: returns 0 after a complete run, 1 after the usage text, an
/// unusable command line, a caught failure or a frame whose file could not be written.
int runSkiascan(int argc, const char* const* argv);

/// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the temporary file of the image
/// being written before the process ends as the signal would (status showing the
/// signal). A signal that was ignored when the program started stays ignored.
void installInterruptCleanup();

} // namespace skiascan
