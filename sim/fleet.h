#pragma once
// A fleet of simulated meters behind a simulated modem, as a collector sees a utility's nodes:
// the number dialled picks the meter, made at its first call with a memory seeded from the
// number, and kept while the fleet lives, its archive running on with the clock between calls.
// Numbers listed in the options are busy, never answer, connect to a silent meter or lose the
// carrier in the middle of a read.
//
//   sim::Fleet fleet(loop, options);
//   sim::FleetModem modem(loop, fleet);   // one per modem line; several may share a fleet
//   modem.send = ...;                     // what the modem sends to the program
//   modem.receive(bytes);                 // what the program sends
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/event_loop.h"
#include "sim/meter.h"
#include "sim/modem.h"
#include "sim/options.h"

namespace sim {

// The seed of the meter that a number reaches.
std::uint64_t NumberSeed(const std::string& number);

// A meter of the fleet: its memory seeded from `number` (a dialled number, a modem's
// identification), its clock a little fast or slow as the seed says; `options` give the rest
// (latency, line speed).
std::unique_ptr<Meter> MakeFleetMeter(platform::EventLoop& loop, const std::string& number,
                                      SimOptions options = {});

class Fleet {
 public:
  Fleet(platform::EventLoop& loop, FleetOptions options);
  ~Fleet();

  // The modem's answer to a dial of the number (no text: it never answers).
  std::optional<std::string> dialAnswer(const std::string& number);
  // The meter behind a number that connects, made at its first call; null when the number
  // reaches no meter (silent, or past the fleet's size).
  Meter* meterFor(const std::string& number);
  bool drops(const std::string& number) const { return options_.dropping.count(number) > 0; }
  // The meter a number reached, if it has been called.
  Meter* find(const std::string& number);
  std::size_t size() const { return meters_.size(); }

 private:
  struct Member {
    std::unique_ptr<Meter> meter;
    double archivedUntil;  // the day count up to which its archive is written
  };
  platform::EventLoop& loop_;
  FleetOptions options_;
  std::map<std::string, Member> meters_;
};

class FleetModem {
 public:
  FleetModem(platform::EventLoop& loop, Fleet& fleet, ModemOptions options = {});
  ~FleetModem();
  FleetModem(const FleetModem&) = delete;
  FleetModem& operator=(const FleetModem&) = delete;

  void receive(std::string_view bytes) { modem_.receive(bytes); }
  std::function<void(const std::string& bytes)> send;
  Modem& modem() { return modem_; }

 private:
  std::optional<std::string> dial(const std::string& number);
  void toMeter(const std::string& bytes);

  Fleet& fleet_;
  Modem modem_;
  Meter* current_ = nullptr;  // the meter of the call that is up
  bool dropping_ = false;
  long passed_ = 0;           // bytes passed to the meter in this call
};

// A call of a dropping number loses its carrier after this many bytes to the meter: some
// hundred requests into the read.
constexpr long kDropAfterBytes = 1100;

}  // namespace sim
