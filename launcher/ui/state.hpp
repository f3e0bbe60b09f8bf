// What the status page shows, and the text that hands it to the page.
#pragma once

#include <string>

namespace morvane {

// A plain value, passed and stored by copy. The zero value is the window's first state.
struct State {
  std::string Title;
  std::string Detail;     // the line under the headline; empty for none
  double Progress = 0;    // 0..1 filled (above 1 shows full); negative: waiting stripe
  std::string Version;    // the game version for the top right corner; empty hides it
  bool Error = false;     // failure look: red headline, no bar
  bool CanRetry = false;  // shows the retry button
  std::string Site;       // sent along; the page does not use it

  bool operator==(const State&) const = default;
};

// The compact JSON object of `state`: the seven keys in field order, always all of them.
std::string encodePageState(const State& state);

// The one line of script that hands `state` to the page; it does nothing while the page
// has not yet defined setState.
std::string pushScript(const State& state);

}  // namespace morvane
