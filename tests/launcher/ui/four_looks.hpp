// The states the window tests set, and among them the four looks a player meets: waiting
// for an answer, a download under way, a failure that offers a retry, and the game ready.
// The Linux page and the Windows window are each held against reference pictures of them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "launcher/ui/state.hpp"

namespace morvane::test {

// A state with `title` and `progress`, for the site the looks belong to.
inline State stateOf(std::string title, double progress) {
  State s;
  s.Title = std::move(title);
  s.Progress = progress;
  s.Site = "https://play.example";
  return s;
}

struct Look {
  std::string name;
  State state;
};

inline std::vector<Look> fourLooks() {
  const State waiting = stateOf("Проверяю обновления", -1);
  State downloading = stateOf("Скачиваю игру", 0.42);
  downloading.Detail = "17 из 40 файлов · 126.0 из 300.0 МБ";
  downloading.Version = "1.4.2";
  State failure = stateOf("Не удалось скачать игру", -1);
  failure.Detail = "сайт ответил 503 Service Unavailable";
  failure.Version = "1.4.2";
  failure.Error = true;
  failure.CanRetry = true;
  State ready = stateOf("Игра готова", 1);
  ready.Detail = "Запустите игру с сайта";
  ready.Version = "1.4.2";
  return {
      {"waiting", waiting}, {"downloading", downloading}, {"failure", failure}, {"ready", ready}};
}

}  // namespace morvane::test
