// Starting a process on Windows: the argument list survives the one command-line text
// that Windows hands the child, the working folder is set, the streams lead nowhere.
#include <gtest/gtest.h>

// clang-format off
#include <windows.h>  // first: the other Windows headers build on it
#include <shellapi.h>
// clang-format on

#include <chrono>
#include <vector>

#include "os/os.hpp"
#include "os/windows/command_line.hpp"
#include "os/windows/wide.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/wine/support/windows_test_support.hpp"

namespace morvane::os {
namespace {

// Argument lists that a naive quoting gets wrong.
const std::vector<std::vector<std::string>> trickyLists = {
    {"plain", "two words", ""},
    {"say \"hi\"", "\"", "\"\"", "a\"b"},
    {"C:\\Program Files\\", "C:\\dir\\", "\\\\server\\share\\", "trailing\\\\"},
    {"back\\\"quote", "\\\"", "ends with \\", "tab\there", "line\nbreak"},
    {"-backend", "https://site.example", "morvane://play?token=a b&x=\"1\""},
    {"Кириллица и пробелы", "日本語", "emoji 🎮"},
};

// CommandLineToArgvW returns one block that holds both the pointers and the texts, so each text is
// copied out as UTF-8 before a single LocalFree ends them all.
std::vector<std::string> splitLikeAChild(const std::wstring& line) {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(toUtf8(argv[i]));
  LocalFree(argv);
  return out;
}

// Joins each list with commandLine and splits it again with Windows' own parser, which must give
// back the program and then every argument unchanged, the empty one included. The program's path
// has a space, so it has to survive as well.
TEST(WindowsCommandLine, EveryListSurvivesCommandLineToArgvW) {
  for (const auto& list : trickyLists) {
    std::vector<std::wstring> wide;
    for (const auto& arg : list) wide.push_back(toWide(arg));
    const std::wstring line = commandLine(L"C:\\Program Files\\Game\\game.exe", wide);
    std::vector<std::string> expected = {"C:\\Program Files\\Game\\game.exe"};
    expected.insert(expected.end(), list.begin(), list.end());
    EXPECT_EQ(splitLikeAChild(line), expected) << toUtf8(line);
  }
}

TEST(WindowsCommandLine, SimpleArgumentsStayUnquoted) {
  std::wstring line;
  appendQuotedArgument(line, L"url.dll,FileProtocolHandler");
  EXPECT_EQ(line, L"url.dll,FileProtocolHandler");
  line.clear();
  // Without a space or a quote the last backslash is plain text; doubling it here would hand the
  // child a different argument.
  appendQuotedArgument(line, L"C:\\dir\\");
  EXPECT_EQ(line, L"C:\\dir\\") << "backslashes alone need no quoting";
  line.clear();
  // The space calls for quotes, and a single backslash before the closing quote would escape it,
  // so it is doubled: four characters become seven.
  appendQuotedArgument(line, L"a b\\");
  EXPECT_EQ(line, L"\"a b\\\\\"");
}

TEST(WindowsStartProcess, ArgumentsRoundTripThroughCreateProcess) {
  test::TempDir dir;
  const std::string work = dir.file("work folder");
  ASSERT_TRUE(makeDirs(work));
  for (size_t i = 0; i < trickyLists.size(); ++i) {
    // Each list gets a record of its own: waitForRecord returns once the file exists, so a shared
    // name would yield the previous child's arguments.
    const std::string record = dir.file("record" + std::to_string(i));
    test::WindowsEnv env;
    // The child looks up this variable to learn where to write, so it is set before the start.
    env.set("MORVANE_RECORD_ARGS", record);
    ASSERT_TRUE(startProcess(test::recordArgsProgram(), trickyLists[i], work));
    auto run = test::waitForRecord(record, std::chrono::seconds(20));
    ASSERT_TRUE(run) << "the child left no record";
    ASSERT_FALSE(run->argv.empty());
    // The program is compared as a path, the arguments after it byte for byte.
    EXPECT_TRUE(samePathText(run->argv[0], test::recordArgsProgram())) << run->argv[0];
    EXPECT_EQ(std::vector<std::string>(run->argv.begin() + 1, run->argv.end()), trickyLists[i]);
    EXPECT_TRUE(samePathText(run->workDir, work)) << run->workDir;
    for (const auto& stream : run->streams) EXPECT_EQ(stream, "null");
  }
}

TEST(WindowsStartProcess, AMissingProgramIsAnErrorNamingIt) {
  test::TempDir dir;
  const std::string missing = dir.file("no such game.exe");
  auto started = startProcess(missing, {"x"}, dir.path());
  ASSERT_FALSE(started);
  // One error must match both the exact Windows code and the portable condition.
  EXPECT_TRUE(is(started.error(), std::error_code(ERROR_FILE_NOT_FOUND, std::system_category())));
  EXPECT_TRUE(is(started.error(), std::errc::no_such_file_or_directory));
  EXPECT_TRUE(started.error().message().starts_with("start " + missing + ": "))
      << started.error().message();
}

}  // namespace
}  // namespace morvane::os
