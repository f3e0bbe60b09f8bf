// Small helpers of the Windows test programs: environment variables set for one test,
// the record of the record_args child, and the folder of the test program itself.
#pragma once

#include <string>

#include "tests/support/recorded_run.hpp"
#include "tests/support/scoped_env.hpp"

namespace morvane::test {

// Environment variables set for one test, as Win32 sees them.
using WindowsEnv = ScopedEnv;

// What record_args.exe wrote about its start (recordArgsProgram, waitForRecord).
using ChildRecord = RecordedRun;

// The folder that holds the running test program (and record_args.exe beside it).
std::string programFolder();

// Puts the authority of `pemFile` among the machine's trusted roots (of the Wine prefix),
// as an administrator would; whether that worked.
bool trustAuthority(const std::string& pemFile);

}  // namespace morvane::test
