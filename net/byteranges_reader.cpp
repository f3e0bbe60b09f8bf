/*
 * Finds the boundary in a Content-Type, then cuts a multipart body arriving in arbitrary chunks
 * into parts for a PartSink. ByterangesResponse checks the status and type and creates a
 * ByterangesReader, whose feed() runs a state machine: lines are gathered and handed to
 * takeLine(), while part bytes go straight to the sink. The length of each part comes from the
 * range asked, so no delimiter is searched for inside a part. The first error stops a reader for
 * good, and finish() must be called at the end to learn whether the body was complete.
 */
#include "net/byteranges_reader.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "base/ascii.hpp"
#include "base/quote.hpp"
#include "net/messages.hpp"

namespace morvane {
namespace {

namespace fault = net_messages::parts_fault;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for most negative values,
  // which a plain char can hold.
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

Status badType(std::string_view contentType) {
  return fail(makeError(errc::bad_status, net_messages::partsUnreadable(contentType)));
}

// RFC 2046: 1 to 70 characters, none of them a control or a quote.
bool usableBoundary(std::string_view boundary) {
  if (boundary.empty() || boundary.size() > 70) return false;
  // Space passes, but bytes from 127 up are refused.
  return std::ranges::all_of(boundary,
                             [](unsigned char c) { return c > 31 && c < 127 && c != '"'; });
}

}  // namespace

Result<std::string> byterangesBoundary(std::string_view contentType) {
  std::string_view rest = contentType;
  const size_t semicolon = rest.find(';');
  if (lowered(trimmed(rest.substr(0, semicolon))) != "multipart/byteranges") {
    return fail(badType(contentType).error());
  }
  while (semicolon != std::string_view::npos && !rest.empty()) {
    const size_t at = rest.find(';');
    if (at == std::string_view::npos) break;
    // Each turn drops everything up to the next semicolon, so in "multipart/byteranges; a=1;
    // boundary=xy" the first turn reads a=1 and the second boundary=xy.
    rest.remove_prefix(at + 1);
    const size_t next = rest.find(';');
    const std::string_view param = trimmed(rest.substr(0, next));
    const size_t eq = param.find('=');
    if (eq == std::string_view::npos || lowered(trimmed(param.substr(0, eq))) != "boundary")
      continue;
    std::string_view value = trimmed(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // The first boundary parameter decides: if it is unusable, later ones are not tried.
    if (!usableBoundary(value)) break;
    return std::string(value);
  }
  return fail(badType(contentType).error());
}

ByterangesReader::ByterangesReader(std::string boundary, std::vector<ByteRange> asked,
                                   PartSink& sink)
    : delimiter_("--" + std::move(boundary)), asked_(std::move(asked)), sink_(sink) {}

Status ByterangesReader::broken(std::string_view what) const {
  return fail(makeError(errc::bad_status, net_messages::partsBroken(what)));
}

Status ByterangesReader::feed(std::span<const char> chunk) {
  if (failed_) return broken(fault::readingStopped());
  std::string_view rest(chunk.data(), chunk.size());
  Status status;
  while (!rest.empty() && status) {
    if (state_ == State::body) {
      // With left_ at 10 and 25 bytes in rest, 10 go to the sink and the other 15 are read as
      // lines in the next turns.
      const size_t n =
          static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(rest.size())));
      const std::string_view piece = rest.substr(0, n);
      status = sink_.data(done_, std::span<const char>(piece.begin(), piece.end()));
      rest.remove_prefix(n);
      left_ -= static_cast<int64_t>(n);
      if (status && left_ == 0) {
        status = sink_.end(done_);
        ++done_;
        state_ = State::afterBody;
      }
      continue;
    }
    if (state_ == State::epilogue) {
      headBytes_ += rest.size();
      rest = {};
      if (headBytes_ > maxHeadBytes) status = broken(fault::epilogueTooLong());
      continue;
    }
    const size_t eol = rest.find('\n');
    const size_t take = eol == std::string_view::npos ? rest.size() : eol + 1;
    headBytes_ += take;
    // Checked before the append, so a line that never ends cannot grow line_ past maxHeadBytes:
    // 8000 bytes counted plus 300 new ones make 8300, over 8192.
    if (headBytes_ > maxHeadBytes) {
      status = broken(fault::headTooLong());
      continue;
    }
    line_.append(rest.substr(0, take));
    rest.remove_prefix(take);
    if (eol == std::string_view::npos) continue;
    // Tested on line_ and not on the chunk, since the CR may have come at the end of an earlier
    // chunk.
    if (line_.size() < 2 || line_[line_.size() - 2] != '\r') {
      status = broken(fault::lineWithoutCrlf());
      continue;
    }
    std::string line = std::move(line_);
    // A moved-from string has an unspecified value, so it is emptied before the next line is
    // gathered.
    line_.clear();
    line.resize(line.size() - 2);
    status = takeLine(line);
  }
  if (!status) failed_ = true;
  return status;
}

Status ByterangesReader::takeLine(std::string_view line) {
  switch (state_) {
    case State::preamble:
      // Other lines before the first delimiter are skipped, though their bytes count towards
      // maxHeadBytes.
      if (trimmed(line) == delimiter_) return delimiterLine(line);
      return {};
    case State::head:
      return headLine(line);
    case State::afterBody:
      // A part's bytes end with the CRLF that opens the next delimiter.
      if (!line.empty()) return broken(fault::noDelimiterAfterPart());
      state_ = State::delimiter;
      return {};
    case State::delimiter:
      return delimiterLine(line);
    case State::body:
    case State::epilogue:
      break;
  }
  return {};
}

Status ByterangesReader::delimiterLine(std::string_view line) {
  const std::string_view text = trimmed(line);
  // The next head, or the epilogue, starts with a fresh byte count.
  headBytes_ = 0;
  if (text == delimiter_ + "--") {
    if (done_ != asked_.size()) {
      return broken(fault::partCount(done_, asked_.size()));
    }
    state_ = State::epilogue;
    return {};
  }
  if (text != delimiter_) return broken(fault::wrongDelimiter(line));
  // Keeps asked_[done_] in headLine() within bounds, so this has to come before the state becomes
  // head.
  if (done_ == asked_.size()) return broken(fault::extraPart());
  state_ = State::head;
  sawContentRange_ = false;
  contentRange_.clear();
  return {};
}

Status ByterangesReader::headLine(std::string_view line) {
  if (!line.empty()) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return broken(fault::headLineWithoutColon());
    if (lowered(trimmed(line.substr(0, colon))) == "content-range") {
      if (sawContentRange_) return broken(fault::twoContentRanges());
      sawContentRange_ = true;
      // Copied because the text behind line is gone by the time the blank line ends the head and
      // the value is checked.
      contentRange_ = std::string(line.substr(colon + 1));
    }
    return {};
  }
  if (!sawContentRange_) return broken(fault::noContentRange());
  const ByteRange asked = asked_[done_];
  if (Status ok = checkContentRange(contentRange_, asked); !ok) return ok;
  headBytes_ = 0;
  // For a range of 100-199 the part is exactly 100 bytes, counted down by feed().
  left_ = asked.size();
  state_ = State::body;
  return sink_.begin(done_);
}

Status ByterangesReader::finish() {
  if (failed_) return broken(fault::readingStopped());
  if (state_ != State::epilogue) {
    failed_ = true;
    return broken(fault::cutShort(done_ + 1, asked_.size()));
  }
  return {};
}

ByterangesResponse::ByterangesResponse(std::vector<ByteRange> asked, PartSink& parts)
    : asked_(std::move(asked)), parts_(parts) {}

void ByterangesResponse::contentType(std::string_view type) { contentType_ = type; }

Status ByterangesResponse::status(int code, std::string_view reason, int64_t /*contentLength*/) {
  // A 206 of another type is one part for all the ranges, or for the first of them: not
  // the answer asked for, and no worse than a 200 for what comes next. A multipart body
  // whose type is unusable is a broken answer instead.
  if (code != 206 || !startsWithIgnoringAsciiCase(trimmed(contentType_), "multipart/")) {
    notProven_ = true;
    return fail(makeError(errc::bad_status, "several ranges answered " + statusLine(code, reason)));
  }
  // A 206 of type multipart/mixed gets this far and fails here with notProven_ still false, so
  // finish() reports an error instead of notProven.
  Result<std::string> boundary = byterangesBoundary(contentType_);
  if (!boundary) return fail(std::move(boundary.error()));
  reader_.emplace(std::move(*boundary), asked_, parts_);
  return {};
}

Status ByterangesResponse::data(std::span<const char> chunk) {
  if (!reader_) return fail(makeError(errc::bad_status, "body before the answer's head"));
  return reader_->feed(chunk);
}

Result<HttpClient::RangesAnswer> ByterangesResponse::finish(Status transfer) {
  // Comes first because status() ended the transfer itself, so transfer holds that refusal, which
  // is not a failure to report. A real transfer error then goes before the reader's, which would
  // only tell that reading stopped early.
  if (notProven_) return HttpClient::RangesAnswer::notProven;
  if (!transfer) return fail(std::move(transfer.error()));
  if (!reader_) return fail(makeError(errc::bad_status, "no answer to several ranges"));
  if (Status whole = reader_->finish(); !whole) return fail(std::move(whole.error()));
  return HttpClient::RangesAnswer::parts;
}

}  // namespace morvane
