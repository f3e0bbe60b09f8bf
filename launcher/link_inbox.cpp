#include "launcher/link_inbox.hpp"

#include "launcher/link.hpp"
#include "launcher/log.hpp"

namespace morvane {

bool acceptableHandOver(std::string_view message) {
  return message.empty() || (message.size() <= linkLimit && isLink(message) &&
                             message.find('\0') == std::string_view::npos);
}

Result<std::unique_ptr<LinkInbox>> LinkInbox::open(const std::string& root, Take take) {
  auto listener = os::ChannelListener::listen(root);
  if (!listener) return fail(listener.error());
  return std::unique_ptr<LinkInbox>(new LinkInbox(std::move(*listener), std::move(take)));
}

LinkInbox::LinkInbox(os::ChannelListener listener, Take take)
    : listener_(std::move(listener)),
      take_(std::move(take)),
      task_([this](std::stop_token stop) { serve(stop); }) {}

void LinkInbox::close() {
  if (task_.joinable()) {
    task_.request_stop();
    task_.join();
  }
  // Closed only after the join, because serve uses listener_ until it returns.
  listener_.close();
}

void LinkInbox::serve(std::stop_token stop) {
  for (;;) {
    auto peer = listener_.accept(stop);
    if (!peer) {
      if (!is(peer.error(), errc::canceled))
        logLine("hand-over channel: " + peer.error().message());
      return;
    }
    answer(*peer);
  }
}

void LinkInbox::answer(os::ChannelPeer& peer) {
  auto message = peer.receive(linkLimit, linkReadTimeout);
  if (!message || !acceptableHandOver(*message)) {
    // The text itself stays out of the log: it may be anything, a token included.
    logLine("hand-over refused: " +
            (message ? std::string("not a link") : message.error().message()));
    // A sender that cannot hear the answer has gone or given up; there is no one to tell.
    (void)peer.answer(linkRefused);
    return;
  }
  // The link is taken whether or not its sender hears so; one that has gone waits for nothing.
  (void)peer.answer(take_(*message) ? linkTaken : linkLater);
}

}  // namespace morvane
