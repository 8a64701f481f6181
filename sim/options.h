#pragma once
// What a simulated meter (and its optional modem front) is told when it is made. One set of
// options serves every way of running it: in-process on virtual time (SimulatedLine), over a
// pseudo-terminal (PtyHost, the port name "sim", the tm517sim program).
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/clock.h"

namespace sim {

// Damage the meter does to its own replies, drawn from a generator seeded by SimOptions::seed,
// so that the same seed and the same requests give the same faults. Probabilities are 0 to 1
// and are tested for every reply in the order listed.
struct FaultOptions {
  long silentAfter = -1;           // after this many replies the meter answers nothing (-1: never)
  double dropProbability = 0;      // the reply is not sent at all
  double lateProbability = 0;      // the reply goes out lateMs later than it would
  int lateMs = 0;
  double corruptProbability = 0;   // the reply's checksum is wrong
  double partialProbability = 0;   // only the first 6 bytes of the reply go out
  double surplusProbability = 0;   // 2 more bytes follow the reply (not with a partial one)

  // --- Echoes, stalls and slow replies: what the line and the meter do to every exchange ---
  // An adapter that echoes what it sends: every byte sent to the meter comes back at once,
  // before any reply, in this many pieces, each written on its own (1: whole).
  bool adapterEcho = false;
  int echoPieces = 1;
  // After this many replies the meter answers nothing for stallMs, then answers every request
  // it got meanwhile, one reply after another (-1: never).
  long stallAfter = -1;
  int stallMs = 0;
  long lateEvery = 0;  // every Nth reply goes out lateMs later (0: none)
  // An adapter that echoes only some binary requests (text requests never), each with this
  // probability; the echo goes out as the request arrives, kEchoLeadMs or more before the
  // meter's reply.
  double echoProbability = 0;
  // No meter at all: the far end returns every byte it is sent (a device server or modem whose
  // serial side is looped back, an echoing converter with the meter unplugged), from this long
  // after the first byte it was sent on; what it is sent before is lost, as while it opens its
  // port (-1: a meter answers).
  int loopbackAfterMs = -1;
  // The address byte of every reply, whatever address was asked (-1: as replyHeader says): a
  // misconfigured second meter that answers for another.
  int replyAddress = -1;
  // Text (value) replies only, as a slow network link holds them back: every textLateEvery-th
  // goes out textLateMs later (0: none); every one goes out a delay drawn from textDelayMinMs
  // to textDelayMaxMs later.
  long textLateEvery = 0;
  int textLateMs = 0;
  int textDelayMinMs = 0, textDelayMaxMs = 0;
  // What the meter puts in reply bytes 1 to 4.
  enum class ReplyHeader {
    Echoed,        // the request's address, command and position
    Zero,          // zeros: the meter does not echo
    OtherAddress,  // the request's command and position, but not its address
  } replyHeader = ReplyHeader::Echoed;

  bool any() const {
    return silentAfter >= 0 || dropProbability > 0 || lateProbability > 0 ||
           corruptProbability > 0 || partialProbability > 0 || surplusProbability > 0 ||
           adapterEcho || stallAfter >= 0 || lateEvery > 0 || replyHeader != ReplyHeader::Echoed ||
           echoProbability > 0 || loopbackAfterMs >= 0 || replyAddress >= 0 ||
           textLateEvery > 0 || textDelayMaxMs > 0;
  }
};

// How long an adapter's echo of a request goes out before the meter's reply to it.
constexpr int kEchoLeadMs = 5;

// The modem front (in front of the meter, as the far end of a GSM data call).
struct ModemOptions {
  int connectDelayMs = 0;               // from the dial line to the dial reply
  std::string dialReply = "CONNECT 9600";  // anything not beginning with CONNECT fails the call
  int escapeGuardMs = 1000;             // "+++" counts once the line stays quiet this long after it
};

// The line goes away, as when a USB adapter is pulled out: a pseudo-terminal host closes its
// terminal after this many replies, or this long after it was made (-1: never).
struct LineLossOptions {
  long afterReplies = -1;
  int afterMs = -1;
};

// A fleet of meters behind one modem: each dialled number reaches a meter of its own, whose
// memory is seeded from the number, so that different nodes have different data.
struct FleetOptions {
  int meters = 0;                  // the most numbers that reach a meter (0: every number)
  std::set<std::string> busy;      // numbers answered BUSY
  std::set<std::string> noAnswer;  // numbers whose dial is never answered
  std::set<std::string> silent;    // numbers that connect to a meter that never replies
  std::set<std::string> dropping;  // numbers whose call loses its carrier during the read
  std::map<std::string, std::string> answers;  // numbers answered with this text instead
};

struct SimOptions {
  int address = -1;         // the meter's own address 0..255; -1 answers every address
  int latencyMs = 0;        // from the last byte of a request to the first byte of the reply
  // Line timing of a pseudo-terminal host: 10 bits per byte at this rate in both directions.
  // 0: no line timing, except that the port name "sim" then follows the opened port's speed.
  // SimulatedLine: >0 fixes the in-memory line's byte time; 0 leaves it to the port's speed.
  int baud = 0;
  std::uint64_t seed = 1;   // memory contents, live values and faults all follow from it
  // The moment the generated memory ends at (its last archive hour); default: the loop's
  // wall clock when the meter is made.
  std::optional<platform::DateTime> memoryNow;
  FaultOptions faults;
  bool channel2Fault = false;  // channel 2 reports the fault state
  bool modem = false;          // put the modem front before the meter
  ModemOptions modemOptions;
  std::string memoryFile;      // pseudo-terminal hosts only: load the memory from this file
  LineLossOptions lineLoss;    // pseudo-terminal hosts only
  std::optional<FleetOptions> fleet;  // pseudo-terminal hosts only: a modem with a fleet behind
};

}  // namespace sim
