// The launcher's entry point: the start-up sequence, nothing else. Every way out ends the
// process with status 0; failures have been shown to the user by then.
#include <string>
#include <vector>

#include "launcher/home_claim.hpp"
#include "launcher/launcher.hpp"
#include "launcher/log.hpp"
#include "launcher/startup.hpp"
#include "os/os.hpp"

int main(int argc, char** argv) {
  using namespace morvane;
  const LogScope log;
  auto begun = beginStartup(os::commandLineArguments(argc, argv));
  if (!begun) return 0;
  // Everything from here on writes into the home: only its one owner goes on.
  auto home = claimHome(begun->locations, begun->link);
  if (!home) return 0;
  if (!installStep(*begun, *home)) return 0;
  startLauncher(*begun, std::move(*home));
}
