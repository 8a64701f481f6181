/*
 * Turns a dialled number into a modem answer and, for numbers that connect, into a meter kept in a
 * map keyed by that number. Fleet::dialAnswer picks the answer from the option lists.
 * FleetModem::dial asks for it and, on a CONNECT, gets the meter from Fleet::meterFor, which first
 * writes the hours since that meter's last call into its archive. FleetModem then passes the
 * modem's bytes to that meter and the meter's replies back to the modem. It counts the bytes so
 * that a dropping number loses its carrier once per call.
 */
#include "sim/fleet.h"

namespace sim {
namespace {

constexpr int kMostClockOffsetSeconds = 600;
constexpr double kSecondsPerDay = 86400;

}  // namespace

std::uint64_t NumberSeed(const std::string& number) {
  std::uint64_t h = 14695981039346656037ULL;  // FNV-1a
  for (unsigned char c : number) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

std::unique_ptr<Meter> MakeFleetMeter(platform::EventLoop& loop, const std::string& number,
                                      SimOptions options) {
  options.seed = NumberSeed(number);
  auto meter = std::make_unique<Meter>(loop, options);
  // Meters in the field run a little fast or slow: up to ten minutes either way.
  MeterMemory memory = meter->memory();
  // seed % 1201 is 0 to 1200; less 600 it is a whole number of seconds from −600 to 600, then
  // turned into days. A remainder of 900 gives 300 s, about 0.00347 days fast.
  const auto spread = static_cast<std::int64_t>(2 * kMostClockOffsetSeconds + 1);
  memory.clockOffsetDays =
      static_cast<double>(static_cast<std::int64_t>(options.seed % spread) -
                          kMostClockOffsetSeconds) / kSecondsPerDay;
  meter->setMemory(std::move(memory));
  return meter;
}

Fleet::Fleet(platform::EventLoop& loop, FleetOptions options)
    : loop_(loop), options_(std::move(options)) {}

Fleet::~Fleet() = default;

std::optional<std::string> Fleet::dialAnswer(const std::string& number) {
  // The checks run in order: an explicit answer wins over busy, busy over no answer, and all three
  // over the fleet's size.
  if (const auto it = options_.answers.find(number); it != options_.answers.end())
    return it->second;
  if (options_.busy.count(number)) return "BUSY";
  if (options_.noAnswer.count(number)) return std::nullopt;
  // Only a new number can find the fleet full. With meters = 2 and two numbers already called, a
  // third gets NO CARRIER while either of the first two still connects.
  const bool full = options_.meters > 0 && !meters_.count(number) &&
                    meters_.size() >= static_cast<std::size_t>(options_.meters);
  return full ? "NO CARRIER" : "CONNECT 9600";
}

Meter* Fleet::find(const std::string& number) {
  const auto it = meters_.find(number);
  return it == meters_.end() ? nullptr : it->second.meter.get();
}

Meter* Fleet::meterFor(const std::string& number) {
  const double now = loop_.now();
  if (auto it = meters_.find(number); it != meters_.end()) {
    Member& m = it->second;
    // A meter made at an earlier call has its archive run on from that call to now before it is
    // handed out again.
    MeterMemory memory = m.meter->memory();
    ExtendArchive(memory, m.archivedUntil, now);
    m.meter->setMemory(std::move(memory));
    m.archivedUntil = now;
  } else {
    it = meters_.emplace(number, Member{MakeFleetMeter(loop_, number), now}).first;
  }
  // A silent number still gets its meter made and kept; only the pointer handed back is null.
  return options_.silent.count(number) ? nullptr : meters_.at(number).meter.get();
}

FleetModem::FleetModem(platform::EventLoop& loop, Fleet& fleet, ModemOptions options)
    : fleet_(fleet), modem_(loop, std::move(options)) {
  modem_.send = [this](const std::string& bytes) {
    if (send) send(bytes);
  };
  modem_.answerDial = [this](const std::string& number) { return dial(number); };
  modem_.toMeter = [this](const std::string& bytes) { toMeter(bytes); };
}

FleetModem::~FleetModem() {
  // The meter's send captures this modem; clearing it stops the meter from calling into a
  // destroyed modem.
  if (current_) current_->send = nullptr;
}

std::optional<std::string> FleetModem::dial(const std::string& number) {
  // The previous call's meter is detached before every dial, whatever the new answer is.
  if (current_) current_->send = nullptr;
  current_ = nullptr;
  std::optional<std::string> answer = fleet_.dialAnswer(number);
  if (answer && answer->rfind("CONNECT", 0) == 0) {
    current_ = fleet_.meterFor(number);
    if (current_) current_->send = [this](const std::string& bytes) { modem_.fromMeter(bytes); };
    dropping_ = fleet_.drops(number);
    passed_ = 0;
  }
  return answer;
}

void FleetModem::toMeter(const std::string& bytes) {
  if (!current_) return;
  current_->receive(bytes);
  passed_ += static_cast<long>(bytes.size());
  // With kDropAfterBytes at 1100, the first push that brings passed_ to 1100 or more drops the
  // carrier. It also clears dropping_, so the drop happens once per call.
  if (dropping_ && passed_ >= kDropAfterBytes) {
    dropping_ = false;
    modem_.dropCarrier();
  }
}

}  // namespace sim
