// A program of the project run end to end by a test: its standard streams
// captured in files and its exit status.
#ifndef KESTRIN_TESTS_SUPPORT_RUN_PROGRAM_H
#define KESTRIN_TESTS_SUPPORT_RUN_PROGRAM_H

#include <sys/wait.h>  // for WIFEXITED, WEXITSTATUS

#include <cstdlib>  // for std::system
#include <string>
#include <vector>

#include "file_bytes.h"  // for slurp
#include "temp_dir.h"

struct Outcome {
  std::string out;
  std::string err;
  int status;  // -1 when the program did not exit by itself (a signal)
};

// Runs the program in `cwd` with the arguments (each quoted for the shell; none
// may hold a single quote), its streams captured in the files "stdout" and
// "stderr" of `streams`, which stay there for the test to read again.
inline Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                           const TempDir& streams, const std::string& cwd = ".") {
  std::string command = "cd '" + cwd + "' && '" + program + "'";
  for (const std::string& arg : args)
    command += " '" + arg + "'";
  command += " >'" + streams.file("stdout") + "' 2>'" + streams.file("stderr") + "'";
  const int raw = std::system(command.c_str());
  return {slurp(streams.file("stdout")), slurp(streams.file("stderr")),
          WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
}

#endif
