#include "archive/echoes.h"

namespace archive {
namespace {

// Beyond an echo and a reply, what arrives only shows that no single reply waits; a line that
// babbles is kept to this much.
constexpr std::size_t kMostWaiting = 4 * devlink::kFrameSize;

}  // namespace

// --- ReplyReader ---

void ReplyReader::Reset() {
  waiting_.clear();
  echoDropped_ = false;
  lineEchoes_ = false;
  repliesWithoutEcho_ = 0;
}

void ReplyReader::Sent(const devlink::Frame& request, std::string_view stale) {
  request_ = request;
  request_bytes_ = devlink::FrameBytes(request);
  waiting_.clear();
  echoDropped_ = false;
  replyDiffersFromEcho_ = false;
  for (std::size_t at = stale.find('#'); at != std::string_view::npos; at = stale.find('#', at + 1))
    if (IsTextRequestEcho(stale.substr(at))) lineEchoes_ = true;
}

std::optional<devlink::Frame> ReplyReader::Arrived(std::string_view bytes) {
  waiting_.append(bytes);
  if (waiting_.size() > kMostWaiting) waiting_.erase(0, waiting_.size() - kMostWaiting);
  if (!echoDropped_) {
    DropTextRequestEchoes();
    const std::size_t at = waiting_.find(request_bytes_);
    if (at != std::string::npos) {
      // The request's bytes with a whole frame behind them: the echo and the reply. Whatever
      // came before the echo is older than the request. The request's bytes alone are an echo
      // whose reply is still to come, unless the line has shown that it does not echo: then
      // they are the meter's reply, which repeats the request when the record holds the
      // request's filler.
      if (waiting_.size() >= at + 2 * devlink::kFrameSize) {
        DropEcho();
      } else {
        const bool lineWithoutEcho = !lineEchoes_ && repliesWithoutEcho_ >= kEchoEvidence;
        if (at != 0 || !lineWithoutEcho) return std::nullopt;
      }
    }
  }
  if (waiting_.size() != devlink::kFrameSize) return std::nullopt;
  return devlink::FrameFromBytes(waiting_);
}

namespace {
constexpr std::size_t kTextRequest = 7;
}  // namespace

// The text requests sent before (the console-mode switch at Start) come back first through
// an echoing adapter, which they show; no reply of the meter has their shape.
bool ReplyReader::IsTextRequestEcho(std::string_view bytes) const {
  return bytes.size() >= kTextRequest &&
         bytes.substr(0, kTextRequest) == devlink::AsciiRequest(request_[1], bytes[3]);
}

void ReplyReader::DropTextRequestEchoes() {
  while (IsTextRequestEcho(waiting_)) {
    waiting_.erase(0, kTextRequest);
    lineEchoes_ = true;
  }
}

std::optional<devlink::Frame> ReplyReader::TimedOut() const {
  if (lineEchoes_ || echoDropped_ || waiting_ != request_bytes_) return std::nullopt;
  return request_;
}

void ReplyReader::DropEcho() {
  const std::size_t at = waiting_.find(request_bytes_);
  waiting_.erase(0, at + devlink::kFrameSize);
  echoDropped_ = true;
  replyDiffersFromEcho_ = waiting_.compare(0, devlink::kFrameSize, request_bytes_) != 0;
}

// On a line without echo the request's bytes with a frame behind them may also be the meter's
// reply (repeating the request) and a second or stale reply: only a reply that differs from
// the request and answers it shows the echo for certain.
void ReplyReader::Accepted() {
  if (!echoDropped_) ++repliesWithoutEcho_;
  else if (replyDiffersFromEcho_) lineEchoes_ = true;
}

// --- HeaderEcho ---

void HeaderEcho::Reset() { bytes_ = {}; }

bool HeaderEcho::PositionHeld() const { return bytes_[3 - kFirst].habit == Habit::Repeats; }

bool HeaderEcho::Answers(const devlink::Frame& request, const devlink::Frame& reply) {
  const auto repeated = [&](int i) { return reply[kFirst + i] == request[kFirst + i]; };
  // A byte the meter is known to repeat decides alone, and a reply it rejects says nothing of
  // the other bytes: it answers another request.
  for (int i = 0; i < kCount; ++i)
    if (bytes_[i].habit == Habit::Repeats && !repeated(i)) return false;

  bool answers = true;
  for (int i = 0; i < kCount; ++i) {
    Byte& b = bytes_[i];
    if (b.habit != Habit::Unknown || repeated(i)) continue;
    b.repeats = 0;
    if (++b.differs >= kEchoEvidence) b.habit = Habit::Differs;
    else answers = false;
  }
  if (!answers) return false;

  for (int i = 0; i < kCount; ++i) {
    Byte& b = bytes_[i];
    if (b.habit != Habit::Unknown || !repeated(i)) continue;
    b.differs = 0;
    // The same value again shows nothing: a meter that puts a constant there repeats it too.
    const std::uint8_t value = request[kFirst + i];
    if (b.repeats > 0 && value == b.lastRepeated) continue;
    b.lastRepeated = value;
    if (++b.repeats >= kEchoEvidence) b.habit = Habit::Repeats;
  }
  return true;
}

}  // namespace archive
