/*
 * Keeps dated copies of published manifests, with the file name as the only index: time and
 * channel are written into the name and parsed back out of it, and no copy is opened here.
 * recordRelease builds the name through historyStamp and readHistory takes it apart with
 * parseStamp, so the two stamp functions must change together. recordUnrecordedRelease uses both
 * ends, and has to run before a publish overwrites the live manifest whose text and file time it
 * copies.
 */
#include "tools/morvane-release/publish_history.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "tools/morvane-release/site_layout.hpp"

namespace morvane::tool {
namespace {

// Date, T, time, dot, nanoseconds and Z: 8 + 1 + 6 + 1 + 9 + 1 = 26.
constexpr size_t stampLength = 26;  // "YYYYMMDDTHHMMSS.nnnnnnnnnZ"

bool parseStamp(std::string_view text, os::TimePoint* at) {
  if (text.size() != stampLength || text[8] != 'T' || text[15] != '.' || text[25] != 'Z') {
    return false;
  }
  for (size_t i = 0; i < stampLength; ++i) {
    if (i == 8 || i == 15 || i == 25) continue;
    if (text[i] < '0' || text[i] > '9') return false;
  }
  const auto number = [&](size_t from, size_t count) {
    long long n = 0;
    for (size_t i = from; i < from + count; ++i) n = n * 10 + (text[i] - '0');
    return n;
  };
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so "20261216" becomes 126, 11 and 16.
  tm.tm_year = static_cast<int>(number(0, 4)) - 1900;
  tm.tm_mon = static_cast<int>(number(4, 2)) - 1;
  tm.tm_mday = static_cast<int>(number(6, 2));
  tm.tm_hour = static_cast<int>(number(9, 2));
  tm.tm_min = static_cast<int>(number(11, 2));
  tm.tm_sec = static_cast<int>(number(13, 2));
  // timegm reads the fields as UTC, the counterpart of gmtime_r in historyStamp; mktime would
  // shift the time by the machine's zone.
  const time_t seconds = ::timegm(&tm);
  *at = os::TimePoint(std::chrono::seconds(seconds)) + std::chrono::nanoseconds(number(16, 9));
  return true;
}

}  // namespace

std::string historyDir(std::string_view site) { return os::joinPath(site, ".morvane/history"); }

std::string historyStamp(os::TimePoint at) {
  // Rounding down, not toward zero, keeps the fraction from going negative: a quarter second
  // before the epoch is second -1 plus 750000000 ns.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
  const time_t t = static_cast<time_t>(seconds.time_since_epoch().count());
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[96];  // room for any int the format can take, so nothing is cut
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%09lldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long long>((at - seconds).count()));
  return text;
}

Status recordRelease(std::string_view site, std::string_view channel, std::string_view text,
                     os::TimePoint at) {
  const std::string dir = historyDir(site);
  auto made = os::makeDirs(dir);
  if (!made) return made;
  // The same time and channel give the same name, so a repeated record replaces the earlier copy.
  std::string name = historyStamp(at) + ".";
  name += manifestFileName;
  if (!channel.empty()) {
    name += '.';
    name += channel;
  }
  return os::replaceFile(os::joinPath(dir, name), text, 0644);
}

Status recordUnrecordedRelease(std::string_view site, std::string_view channel) {
  auto history = readHistory(site);
  if (!history) return fail(std::move(history.error()));
  for (const auto& release : *history) {
    if (release.channel == channel) return {};
  }
  const std::string path = manifestFile(site, channel);
  auto info = os::statFile(path);
  if (!info) {
    if (is(info.error(), std::errc::no_such_file_or_directory)) return {};
    return fail(std::move(info.error()));
  }
  auto text = os::readFile(path);
  if (!text) return fail(std::move(text.error()));
  return recordRelease(site, channel, *text, info->modTime);
}

Result<std::vector<PastRelease>> readHistory(std::string_view site) {
  const std::string dir = historyDir(site);
  std::vector<PastRelease> releases;
  auto names = os::listDir(dir);
  if (!names) {
    if (is(names.error(), std::errc::no_such_file_or_directory)) return releases;
    return fail(std::move(names.error()));
  }
  for (const auto& name : *names) {
    PastRelease release;
    // The length test comes first because it guards the index and the substr calls after it: 26
    // characters of stamp, the dot and at least one more.
    if (name.size() <= stampLength + 1 || name[stampLength] != '.' ||
        !parseStamp(std::string_view(name).substr(0, stampLength), &release.publishedAt) ||
        !channelOfManifestFile(std::string_view(name).substr(stampLength + 1), &release.channel)) {
      continue;
    }
    release.path = os::joinPath(dir, name);
    releases.push_back(std::move(release));
  }
  std::sort(releases.begin(), releases.end(), [](const PastRelease& a, const PastRelease& b) {
    return a.publishedAt != b.publishedAt ? a.publishedAt < b.publishedAt : a.channel < b.channel;
  });
  return releases;
}

}  // namespace morvane::tool
