// Sets environment variables (of the process, as the OS layer reads them) for one test and
// puts the old values back afterwards.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane::test {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

  // An empty `value` is set as the empty text, which the launcher reads like unset.
  ScopedEnv& set(const std::string& name, const std::string& value);
  ScopedEnv& unset(const std::string& name);

 private:
  void remember(const std::string& name);

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace morvane::test
