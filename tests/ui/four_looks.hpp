// The four looks a player meets, as the states that make them: waiting for an answer, a
// download under way, a failure that offers a retry, and the game ready. The Linux page
// and the Windows window are each held against reference pictures of them.
#pragma once

#include <string>
#include <vector>

#include "launcher/ui/state.hpp"

namespace morvane::test {

struct Look {
  std::string name;
  State state;
};

inline std::vector<Look> fourLooks() {
  const std::string site = "https://play.example";
  const State waiting{.Title = "Проверяю обновления", .Progress = -1, .Site = site};
  const State downloading{.Title = "Скачиваю игру",
                          .Detail = "17 из 40 файлов · 126.0 из 300.0 МБ",
                          .Progress = 0.42,
                          .Version = "1.4.2",
                          .Site = site};
  const State failure{.Title = "Не удалось скачать игру",
                      .Detail = "сайт ответил 503 Service Unavailable",
                      .Progress = -1,
                      .Version = "1.4.2",
                      .Error = true,
                      .CanRetry = true,
                      .Site = site};
  const State ready{.Title = "Игра готова",
                    .Detail = "Запустите игру с сайта",
                    .Progress = 1,
                    .Version = "1.4.2",
                    .Site = site};
  return {{"waiting", waiting}, {"downloading", downloading}, {"failure", failure},
          {"ready", ready}};
}

}  // namespace morvane::test
