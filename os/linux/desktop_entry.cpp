/*
 * Builds the desktop entry's text, escaping the launcher's path twice. The Exec argument rules
 * come first and the key file's rules second, since a reader undoes them in the opposite order.
 */
#include "os/linux/desktop_entry.hpp"

#include <string>

namespace morvane::os {

std::string quoteExecArgument(std::string_view argument) {
  std::string out;
  out.reserve(argument.size() + 2);
  out += '"';
  for (char c : argument) {
    switch (c) {
      case '"':
      case '`':
      case '$':
      case '\\':
        out += '\\';
        out += c;
        break;
      case '%':
        out += "%%";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

std::string escapeKeyFileValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string desktopEntryText(std::string_view launcherPath) {
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name=MORVANE\n"
      "Exec=";
  // The field code joins after quoting, or its percent sign would be doubled. A path /a$b becomes
  // "/a\$b" when quoted and "/a\\$b" in the file.
  text += escapeKeyFileValue(quoteExecArgument(launcherPath) + " %u");
  text += "\nMimeType=";
  text += urlSchemeType;
  text +=
      ";\n"
      "NoDisplay=true\n"
      "Terminal=false\n";
  return text;
}

}  // namespace morvane::os
