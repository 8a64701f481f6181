#pragma once
// What a connection shows about echoes, learned afresh at every Start.
//
// Two echoes meet the exchange engine. An adapter that echoes what it sends (many RS-485
// converters, a modem with echo on) returns every request on the receive line before the
// meter's reply: 11 bytes with a good sum and the request's own header, which must never be
// taken for the record. `ReplyReader` drops that echo and hands over the reply behind it.
//
// And a meter may repeat in its reply header (bytes 1 to 4) the address, command and position
// of the request it answers; the line protocol does not say so. `HeaderEcho` learns, byte by
// byte, which of them the meter repeats, and from then on holds every reply to them, so that a
// stale reply (late, or worked off from a backlog after a stall) is never stored at the
// position asked for next. It holds the meter's trailer (byte 10) the same way, so that the
// head of a partial reply and the start of the next one are not taken for a reply whose sum
// happens to hold.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/frames.h"

namespace archive {

// Replies in a row that settle a question about the connection: that the line does not echo
// (ReplyReader), that the meter does or does not repeat a header byte (HeaderEcho).
constexpr int kEchoEvidence = 3;

// Collects the bytes that arrive after a request and finds its reply among them.
//
//   reader.Sent(request, port.Input(), reading, repeat);  // what waited before is stale
//   if (auto reply = reader.Arrived(port.Input())) ...   // exactly one reply behind the echo
//   reader.Accepted();                    // the reply answered the request
//   for (auto& real : reader.TakeRealReplies()) ...      // replies that uncovered echoes taken
//
// A reply that repeats its request byte for byte is the meter's only on a line that has shown
// a meter: a loopback, or an echoing adapter with nothing behind it, returns every request so.
// A meter shows itself by a reply that differs from its request (a clock read always does).
//
// An adapter may echo only some requests. On a line that does not echo every request, a reply
// that repeats its request is taken (a record holding the request's filler) and kept in mind:
// a later reply with the same command and position but other data is the meter's real reply,
// which proves the one taken an echo. The reader hands it over for the record, and from then
// on the line is known to echo.
class ReplyReader {
 public:
  // When the caller allows a reply that repeats its request byte for byte to be taken.
  enum class Repeat {
    AtTimeOut,  // only once the time-out has come with nothing behind it
    AtOnce,     // at once where the line allows: a later real reply can be told by its header
  };

  // A new connection: nothing is known of the line.
  void Reset();
  // A request went out; `stale` is what waited before it, dropped (it may show an echo of the
  // text requests sent before, or hold the real reply to a request whose echo was taken).
  // `reading`: the request reads a record (a write's record repeats what it carried, and so
  // does its reply, meter or no meter). `repeat`: the most the caller allows.
  void Sent(const devlink::Frame& request, std::string_view stale = {}, bool reading = false,
            Repeat repeat = Repeat::AtTimeOut);
  // Bytes arrived. The reply once exactly 11 bytes wait behind the request's echo (or, on a
  // line without echo, exactly 11 bytes wait); nothing while fewer or more wait, as those are
  // a partial reply or one with surplus bytes, which the next request discards.
  std::optional<devlink::Frame> Arrived(std::string_view bytes);
  // The time-out has come. The request's bytes alone, on a line not known to echo every
  // request (and for a reading, one that has shown a meter), were the meter's reply after all:
  // no reply followed them. A meter repeats its
  // request when the record holds what the request carried (a clock or character written, a
  // filler).
  std::optional<devlink::Frame> TimedOut() const;
  // The reply handed over answered its request: evidence of how the line echoes.
  void Accepted();
  // The real replies that came after an echo was taken in their place, oldest first; each
  // once.
  std::vector<devlink::Frame> TakeRealReplies() { return std::exchange(realReplies_, {}); }
  // Bytes that came after the last reply was taken, looked at only for real replies.
  void LookForRealReplies(std::string_view bytes);

  bool LineEchoes() const { return lineEchoes_; }
  // A reply that differs from its request has been taken.
  bool MeterShown() const { return meterShown_; }
  // The request's bytes alone came back, and nothing else.
  bool RequestCameBackAlone() const { return !echoDropped_ && waiting_ == request_bytes_; }
  // Requests came back from the line and nothing else did: a loopback, or an echoing adapter
  // with no meter behind it.
  bool OnlyRequestsCameBack() const { return requestsCameBack_ && !meterShown_; }

 private:
  void DropEcho();
  void DropTextRequestEchoes();
  bool IsTextRequestEcho(std::string_view bytes) const;
  bool EchoesEveryRequest() const { return lineEchoes_ && !echoMissed_; }
  bool RepeatAllowed(Repeat when) const;
  void TakeOutRealReplies(std::string& bytes);
  static std::uint32_t RecordKey(const devlink::Frame& f);
  static bool AnswersTaken(const devlink::Frame& taken, const devlink::Frame& frame);

  devlink::Frame request_{};
  std::string request_bytes_;
  bool reading_ = false;
  Repeat repeat_ = Repeat::AtTimeOut;
  std::string waiting_;         // what arrived since the request, the echo dropped
  bool echoDropped_ = false;    // the echo of this request is gone
  bool replyDiffersFromEcho_ = false;  // and what came behind it is not the request again
  bool lineEchoes_ = false;     // an echo with its reply behind it has been seen
  bool echoMissed_ = false;     // and then a reply with no echo before it: echoes only some
  int repliesWithoutEcho_ = 0;  // replies taken with no echo before them
  bool meterShown_ = false;
  bool requestsCameBack_ = false;
  // Repeats of reading requests taken, by command and position: the real reply may come
  // after any number of other echoes taken, and a record that holds its filler is never
  // answered twice. A new request for the record ends the wait.
  std::map<std::uint32_t, devlink::Frame> taken_;
  std::vector<devlink::Frame> realReplies_;
};

// Which reply header bytes the meter repeats from the request, each byte on its own.
class HeaderEcho {
 public:
  void Reset();
  // Whether a reply whose sum holds answers the request, as far as the header can tell; and
  // what it shows about the meter's habits. A byte that the meter has repeated for
  // kEchoEvidence different request values is held for the rest of the connection; a byte that
  // has differed in kEchoEvidence replies in a row (which every held byte accepted) is no longer
  // compared; until then a differing byte makes the reply foreign, except the reply that
  // completes that evidence. A reply that does not end with the trailer the meter has put on
  // kEchoEvidence replies in a row is foreign too. With a nonzero address asked, a reply that carries another
  // nonzero address is another device's on a shared line, however often it comes.
  bool Answers(const devlink::Frame& request, const devlink::Frame& reply);
  // The address of another device whose reply came since the last reply that answered.
  std::optional<std::uint8_t> OtherDevice() const { return otherDevice_; }
  // The meter repeats the position's low byte: a stale reply to another position is told
  // apart by its header.
  bool PositionHeld() const;

 private:
  enum class Habit { Unknown, Repeats, Differs };
  struct Byte {
    Habit habit = Habit::Unknown;
    int repeats = 0;     // different request values repeated in a row
    std::uint8_t lastRepeated = 0;
    int differs = 0;     // replies in a row where it differed
  };
  void LearnTrailer(std::uint8_t trailer);

  static constexpr int kFirst = 1, kCount = 4;  // address, command, position low and high
  static constexpr int kTrailer = 10;
  std::array<Byte, kCount> bytes_{};
  // The trailer, held once kEchoEvidence replies in a row have ended with it.
  std::uint8_t trailer_ = 0;
  int trailerRepeats_ = 0;
  bool trailerHeld_ = false;
  std::optional<std::uint8_t> otherDevice_;
};

}  // namespace archive
