// The command line of a new Windows process. Windows hands a child one text, not a list;
// the child splits it again (CommandLineToArgvW, the C runtime). These rules quote each
// argument so that the child's own split gives back exactly the list we meant.
#pragma once

#include <string>
#include <vector>

namespace morvane::os {

// Appends `arg` to `line` quoted by the rules of CommandLineToArgvW: untouched when it
// is non-empty and holds no blank, tab, line break or quotation mark; otherwise between
// quotation marks, with every backslash run before a quotation mark (or before the
// closing one) doubled and each quotation mark escaped.
void appendQuotedArgument(std::wstring& line, const std::wstring& arg);

// The whole command line: the program, which the rules treat apart (it is taken up to
// the next quotation mark, with no escapes), then each argument.
std::wstring commandLine(const std::wstring& program, const std::vector<std::wstring>& args);

}  // namespace morvane::os
