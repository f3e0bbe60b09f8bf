// "morvane://" links on Linux: a desktop entry for the installed launcher, made the user's
// default handler of the scheme through GIO, which edits mimeapps.list and keeps the rest.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>
#include <string>
#include <system_error>

#include "os/linux/desktop_entry.hpp"
#include "os/os.hpp"

namespace morvane::os {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

Error gioError(std::string_view what, std::string_view detail) {
  std::string message(what);
  message += ": ";
  message += detail;
  return Error(std::make_error_code(std::errc::io_error), std::move(message));
}

// The entry is replaced by a rename, so that a desktop reading it never sees half a file.
Status writeEntry(const std::string& path, const std::string& text) {
  const std::string fresh = path + ".new";
  auto written = writeFile(fresh, text, 0644);
  if (!written) return written;
  return moveReplace(fresh, path);
}

Status makeDefault(const std::string& entryPath) {
  // Loaded from its file rather than looked up by its name: GIO's list of installed
  // entries may predate the file we just wrote.
  std::unique_ptr<GDesktopAppInfo, GObjectUnref> info(
      g_desktop_app_info_new_from_filename(entryPath.c_str()));
  if (!info) return fail(gioError("load " + entryPath, "GIO does not accept the entry"));
  const std::string type(urlSchemeType);
  GError* raw = nullptr;
  bool set = g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), type.c_str(), &raw);
  // Setting the default again takes the entry out of the scheme's added associations;
  // naming it the last used one puts it back, so every start leaves the same list.
  if (set) set = g_app_info_set_as_last_used_for_type(G_APP_INFO(info.get()), type.c_str(), &raw);
  std::unique_ptr<GError, GErrorFree> error(raw);
  if (!set) {
    return fail(
        gioError("set default handler of " + type, error ? error->message : "unknown error"));
  }
  return {};
}

}  // namespace

Status registerUrlHandler(const std::string& launcherPath) {
  auto dataDir = userDataDir();
  if (!dataDir) return fail(dataDir.error());
  const std::string applications = joinPath(*dataDir, "applications");
  auto made = makeDirs(applications);
  if (!made) return made;
  const std::string entryPath = joinPath(applications, desktopEntryName);
  auto written = writeEntry(entryPath, desktopEntryText(launcherPath));
  if (!written) return written;
  return makeDefault(entryPath);
}

}  // namespace morvane::os
