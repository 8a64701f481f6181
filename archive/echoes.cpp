#include "archive/echoes.h"

#include <algorithm>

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
  echoMissed_ = false;
  repliesWithoutEcho_ = 0;
  meterShown_ = false;
  requestsCameBack_ = false;
  taken_.clear();
  realReplies_.clear();
}

void ReplyReader::Sent(const devlink::Frame& request, std::string_view stale, bool reading,
                       Repeat repeat) {
  std::string before(stale);
  TakeOutRealReplies(before);
  // A position asked for again: whatever answers it now answers the new request.
  taken_.erase(RecordKey(request));
  request_ = request;
  request_bytes_ = devlink::FrameBytes(request);
  reading_ = reading;
  repeat_ = repeat;
  waiting_.clear();
  echoDropped_ = false;
  replyDiffersFromEcho_ = false;
  for (std::size_t at = before.find('#'); at != std::string::npos; at = before.find('#', at + 1))
    if (IsTextRequestEcho(std::string_view(before).substr(at))) lineEchoes_ = true;
}

std::optional<devlink::Frame> ReplyReader::Arrived(std::string_view bytes) {
  waiting_.append(bytes);
  TakeOutRealReplies(waiting_);  // all of them, however many came at once
  if (waiting_.size() > kMostWaiting) waiting_.erase(0, waiting_.size() - kMostWaiting);
  if (!echoDropped_) {
    DropTextRequestEchoes();
    const std::size_t at = waiting_.find(request_bytes_);
    if (at != std::string::npos) {
      requestsCameBack_ = true;
      // The request's bytes with a whole frame behind them: the echo and the reply. Whatever
      // came before the echo is older than the request. The request's bytes alone are an echo
      // whose reply is still to come, unless the line allows them to be the meter's reply,
      // which repeats the request when the record holds the request's filler.
      if (waiting_.size() >= at + 2 * devlink::kFrameSize) {
        DropEcho();
      } else if (at != 0 || !RepeatAllowed(Repeat::AtOnce)) {
        return std::nullopt;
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

// A reply that repeats its request: never a reading on a line that has shown no meter (a
// loopback returns every request so), never on a line that echoes every request (it is the
// echo, its reply still to come); at once only where the caller can tell a real reply that
// follows it, and the line is not new.
bool ReplyReader::RepeatAllowed(Repeat when) const {
  if (reading_ && !meterShown_) return false;
  if (EchoesEveryRequest()) return false;
  if (when == Repeat::AtTimeOut) return true;
  return repeat_ == Repeat::AtOnce && (echoMissed_ || repliesWithoutEcho_ >= kEchoEvidence);
}

std::optional<devlink::Frame> ReplyReader::TimedOut() const {
  if (echoDropped_ || waiting_ != request_bytes_ || !RepeatAllowed(Repeat::AtTimeOut))
    return std::nullopt;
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
// the request and answers it shows the echo for certain. A reply taken that repeats a reading
// request is kept in mind until its real reply, if it was an echo, has had time to come.
void ReplyReader::Accepted() {
  const bool repeat = waiting_ == request_bytes_;
  if (!repeat) meterShown_ = true;
  if (echoDropped_) {
    if (replyDiffersFromEcho_) lineEchoes_ = true;
    return;
  }
  ++repliesWithoutEcho_;
  if (lineEchoes_ && !repeat) echoMissed_ = true;
  if (repeat && reading_) {
    taken_[RecordKey(request_)] = request_;
  }
}

// The command and position of a frame.
std::uint32_t ReplyReader::RecordKey(const devlink::Frame& f) {
  return static_cast<std::uint32_t>(f[2]) << 16 | f[3] | f[4] << 8;
}

// The meter's reply to a repeat taken: a good sum, and the request's frame bytes, command,
// position and (unless either is 0) address.
bool ReplyReader::AnswersTaken(const devlink::Frame& taken, const devlink::Frame& frame) {
  const bool address = frame[1] == taken[1] || frame[1] == 0 || taken[1] == 0;
  return address && frame[0] == taken[0] && frame[10] == taken[10] &&
         RecordKey(frame) == RecordKey(taken) && devlink::ReplyChecksumOk(frame);
}

void ReplyReader::LookForRealReplies(std::string_view bytes) {
  std::string after(bytes);
  TakeOutRealReplies(after);
}

void ReplyReader::TakeOutRealReplies(std::string& bytes) {
  for (std::size_t at = 0; !taken_.empty() && at + devlink::kFrameSize <= bytes.size();) {
    const devlink::Frame frame = devlink::FrameFromBytes(std::string_view(bytes).substr(at));
    const auto taken = taken_.find(RecordKey(frame));
    if (taken == taken_.end() || !AnswersTaken(taken->second, frame)) {
      ++at;
      continue;
    }
    // The same data again confirms the record (the one taken was an echo, or the meter said it
    // twice); other data is the real reply, and proves the one taken an echo.
    if (devlink::ReplyValue(frame) != devlink::ReplyValue(taken->second)) {
      realReplies_.push_back(frame);
      lineEchoes_ = true;
      meterShown_ = true;
    }
    taken_.erase(taken);
    bytes.erase(at, devlink::kFrameSize);
  }
}

// --- HeaderEcho ---

void HeaderEcho::Reset() {
  bytes_ = {};
  trailerHeld_ = false;
  trailerRepeats_ = 0;
  otherDevice_.reset();
}

bool HeaderEcho::PositionHeld() const { return bytes_[3 - kFirst].habit == Habit::Repeats; }

bool HeaderEcho::Answers(const devlink::Frame& request, const devlink::Frame& reply) {
  const auto repeated = [&](int i) { return reply[kFirst + i] == request[kFirst + i]; };
  // Address 0 asks whoever is on the line, and a meter may answer with a zero header.
  if (request[1] != 0 && reply[1] != 0 && !repeated(0)) {
    otherDevice_ = reply[1];
    return false;
  }
  // A byte the meter is known to repeat decides alone, and a reply it rejects says nothing of
  // the other bytes: it answers another request.
  for (int i = 0; i < kCount; ++i)
    if (bytes_[i].habit == Habit::Repeats && !repeated(i)) return false;
  if (trailerHeld_ && reply[kTrailer] != trailer_) return false;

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
  LearnTrailer(reply[kTrailer]);
  otherDevice_.reset();
  return true;
}

void HeaderEcho::LearnTrailer(std::uint8_t trailer) {
  if (trailerHeld_) return;
  trailerRepeats_ = trailer == trailer_ ? trailerRepeats_ + 1 : 1;
  trailer_ = trailer;
  trailerHeld_ = trailerRepeats_ >= kEchoEvidence;
}

}  // namespace archive
