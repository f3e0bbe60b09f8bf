// A strict, streaming reader of a multipart/byteranges body: the answer to a GET that asked
// several ranges at once. The parts must be exactly the ranges asked, in the order asked,
// each with a Content-Range naming it; anything else is an error, since bytes whose place
// the server got wrong cannot be trusted. Part heads are bounded, a part's bytes are handed
// on as they arrive, and nothing of a body is kept beyond a line being read.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "net/http.hpp"

namespace morvane {

// Where the parts go: begin(), data() for each piece in order, end(), part after part.
// An error from any of them ends the reading with that very error. Called on the thread
// that feeds the reader (the one that called the client's getRanges), one call at a time.
class PartSink {
 public:
  virtual ~PartSink() = default;
  virtual Status begin(size_t part) = 0;
  virtual Status data(size_t part, std::span<const char> chunk) = 0;
  virtual Status end(size_t part) = 0;
};

// The boundary of a Content-Type "multipart/byteranges; boundary=..." (quoted or not);
// errc::bad_status when the type is another or the boundary is missing or unusable.
Result<std::string> byterangesBoundary(std::string_view contentType);

class ByterangesReader {
 public:
  // Most bytes of a preamble, of one part's head or of the epilogue.
  static constexpr size_t maxHeadBytes = 8192;

  ByterangesReader(std::string boundary, std::vector<ByteRange> asked, PartSink& sink);

  // The body's next bytes, as they came.
  Status feed(std::span<const char> chunk);
  // The body ended: an error (errc::bad_status) unless every part came whole and the
  // closing delimiter was seen.
  Status finish();

  // How many parts were handed on whole so far.
  size_t partsDone() const noexcept { return done_; }

 private:
  enum class State { preamble, head, body, afterBody, delimiter, epilogue };

  Status takeLine(std::string_view line);
  Status headLine(std::string_view line);
  Status delimiterLine(std::string_view line);
  Status broken(std::string_view what) const;

  std::string delimiter_;  // "--" + boundary
  std::vector<ByteRange> asked_;
  PartSink& sink_;
  State state_ = State::preamble;
  std::string line_;
  size_t headBytes_ = 0;
  std::string contentRange_;
  bool sawContentRange_ = false;
  int64_t left_ = 0;
  size_t done_ = 0;
  bool failed_ = false;
};

// The answer to a GET of several ranges, as a ResponseSink: a 206 multipart/byteranges goes
// through a ByterangesReader to `parts`; any other status is refused at its head, before a
// byte of its body is taken, and finish() then calls it notProven.
class ByterangesResponse final : public ResponseSink {
 public:
  ByterangesResponse(std::vector<ByteRange> asked, PartSink& parts);

  void contentType(std::string_view type) override;
  Status status(int code, std::string_view reason, int64_t contentLength) override;
  Status data(std::span<const char> chunk) override;

  // What the transfer came to, given the client's own result.
  Result<HttpClient::RangesAnswer> finish(Status transfer);

 private:
  std::vector<ByteRange> asked_;
  PartSink& parts_;
  std::string contentType_;
  std::optional<ByterangesReader> reader_;
  bool notProven_ = false;
};

}  // namespace morvane
