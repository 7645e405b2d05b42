#pragma once
// The process entry: parse the command line, run the one command on the
// task runtime, report its error if any, and give the exit status
// (0 success, 1 command error, 2 malformed command line, 101 internal failure).

namespace vlk::app {

int run(int argc, char** argv);

}  // namespace vlk::app
