#include "launcher/home_claim.hpp"

#include <algorithm>
#include <thread>

#include "launcher/link_inbox.hpp"
#include "launcher/log.hpp"
#include "launcher/messages.hpp"
#include "launcher/startup.hpp"
#include "os/home_channel.hpp"
#include "os/os.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

// The holder answers at once: it only queues the link.
constexpr auto answerTimeout = 5s;
constexpr auto firstPause = 20ms;
constexpr auto longestPause = 250ms;

enum class HandOver { done, retry };

HandOver handOver(const paths& p, const std::string& link, Error& lastFailure) {
  auto answer = os::sendOverChannel(p.Root, link, answerTimeout);
  if (!answer) {
    // Nobody listens yet (the holder is installing itself) or any more (it is ending).
    lastFailure = answer.error();
    return HandOver::retry;
  }
  if (*answer == linkTaken) {
    logLine(link.empty() ? "another launcher runs here: asked it to come forward"
                         : "another launcher runs here: link handed to it");
    return HandOver::done;
  }
  if (*answer == linkRefused) {
    logLine("another launcher runs here and refused the link");
    return HandOver::done;
  }
  lastFailure = makeError(errc::not_responding, "the running launcher is ending");
  return HandOver::retry;
}

}  // namespace

std::optional<os::HomeLock> claimHome(const paths& p, const std::string& given) {
  // A link the holder would refuse still brings its window forward.
  const std::string link = acceptableHandOver(given) ? given : std::string();
  const std::string lockPath = os::joinPath(p.Root, std::string(homeLockFile));
  const auto giveUpAt = std::chrono::steady_clock::now() + claimPatience;
  auto pause = std::chrono::milliseconds(firstPause);
  Error lastFailure = makeError(errc::home_busy, "another launcher holds the home");
  for (;;) {
    auto lock = os::HomeLock::take(lockPath);
    if (lock) return std::move(*lock);
    if (!is(lock.error(), errc::home_busy)) {
      // Most often the home itself could not be made: that is the reason to show, as the
      // installation step would.
      auto made = os::makeDirs(p.Root, 0755);
      const Error& reason = made ? lock.error() : made.error();
      os::alert(launcher_messages::installFailed(reason.message()).text);
      return std::nullopt;
    }
    if (handOver(p, link, lastFailure) == HandOver::done) {
      if (link != given) logLine("the link was too long to hand over");
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= giveUpAt) {
      logLine("another launcher runs here and does not answer: " + lastFailure.message());
      os::alert(launcher_messages::holderSilent().text);
      return std::nullopt;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(longestPause));
  }
}

}  // namespace morvane
