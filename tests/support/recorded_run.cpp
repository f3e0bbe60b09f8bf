/*
 * Turns the file a child program leaves behind into a RecordedRun. readRecord loads the whole
 * file, cuts it at its NUL bytes and checks the shape before it returns a struct; waitForRecord
 * first polls until the file can be opened and then hands over to readRecord. A missing file, a
 * wrong field count or a number that does not parse comes back as no value.
 */
#include "tests/support/recorded_run.hpp"

#include <fstream>
#include <iterator>

namespace morvane::test {
namespace {

std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A NUL ends a field, it does not merely separate two: "a\0b\0" gives {"a", "b"}, while in "a\0b"
// the unended "b" is dropped. Empty fields are kept, so positions stay fixed.
std::vector<std::string> splitFields(const std::string& data) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t end = data.find('\0'); end != std::string::npos; end = data.find('\0', start)) {
    fields.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

}  // namespace

std::string recordArgsProgram() { return std::string(MORVANE_BUILD_DIR) + "/tests/record_args"; }

std::optional<RecordedRun> waitForRecord(const std::string& path,
                                         std::chrono::milliseconds timeout) {
  if (!eventually([&] { return readWhole(path).has_value(); }, timeout)) return std::nullopt;
  return readRecord(path);
}

std::optional<RecordedRun> readRecord(const std::string& path) {
  const std::optional<std::string> data = readWhole(path);
  if (!data) return std::nullopt;
  const std::vector<std::string> fields = splitFields(*data);
  if (fields.size() < 8) return std::nullopt;
  RecordedRun run;
  try {
    run.pid = std::stol(fields[0]);
    run.parentPid = std::stol(fields[1]);
    run.sessionId = std::stol(fields[2]);
    const size_t argc = std::stoul(fields[7]);
    // Eight fixed fields come before the arguments, so an argc of 2 needs exactly 10 fields. A
    // record cut short or with extra fields is refused here.
    if (fields.size() != 8 + argc) return std::nullopt;
    run.argv.assign(fields.begin() + 8, fields.end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  run.workDir = fields[3];
  run.streams = {fields[4], fields[5], fields[6]};
  return run;
}

}  // namespace morvane::test
