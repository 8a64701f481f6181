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
// position asked for next.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "link/frames.h"

namespace archive {

// Replies in a row that settle a question about the connection: that the line does not echo
// (ReplyReader), that the meter does or does not repeat a header byte (HeaderEcho).
constexpr int kEchoEvidence = 3;

// Collects the bytes that arrive after a request and finds its reply among them.
//
//   reader.Sent(request, port.Input());   // what waited from before is stale
//   if (auto reply = reader.Arrived(port.Input())) ...   // exactly one reply behind the echo
//   reader.Accepted();                    // the reply answered the request
class ReplyReader {
 public:
  // A new connection: nothing is known of the line.
  void Reset();
  // A request went out; `stale` is what waited before it, dropped (it may show an echo of the
  // text requests sent before).
  void Sent(const devlink::Frame& request, std::string_view stale = {});
  // Bytes arrived. The reply once exactly 11 bytes wait behind the request's echo (or, on a
  // line without echo, exactly 11 bytes wait); nothing while fewer or more wait, as those are
  // a partial reply or one with surplus bytes, which the next request discards.
  std::optional<devlink::Frame> Arrived(std::string_view bytes);
  // The time-out has come. The request's bytes alone, on a line not known to echo, were the
  // meter's reply after all: no reply followed them. A meter repeats its request when the
  // record holds what the request carried (a clock or character written, a filler).
  std::optional<devlink::Frame> TimedOut() const;
  // The reply handed over answered its request: evidence of how the line echoes.
  void Accepted();

  bool LineEchoes() const { return lineEchoes_; }

 private:
  void DropEcho();
  void DropTextRequestEchoes();
  bool IsTextRequestEcho(std::string_view bytes) const;

  devlink::Frame request_{};
  std::string request_bytes_;
  std::string waiting_;         // what arrived since the request, the echo dropped
  bool echoDropped_ = false;    // the echo of this request is gone
  bool replyDiffersFromEcho_ = false;  // and what came behind it is not the request again
  bool lineEchoes_ = false;     // an echo with its reply behind it has been seen
  int repliesWithoutEcho_ = 0;  // replies taken with no echo before them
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
  // completes that evidence.
  bool Answers(const devlink::Frame& request, const devlink::Frame& reply);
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
  static constexpr int kFirst = 1, kCount = 4;  // address, command, position low and high
  std::array<Byte, kCount> bytes_{};
};

}  // namespace archive
