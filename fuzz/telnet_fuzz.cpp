// The Telnet layer of rfc2217 links fed arbitrary bytes from the server. The first byte sets
// how the stream is cut into reads; the rest is the stream. Checks: the cuts change nothing
// (the same data and the same commands as the stream read whole), no data byte is made up,
// no sub-negotiation is held beyond its limit, every answer is at most one negotiation, the
// options answer fewer negotiations than a bounded number per option (no loop), and the
// stream escaped as data decodes back to itself with no command.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/telnet.h"

namespace {

using fuzz::Check;
using platform::TelnetDecoder;
using platform::TelnetEvent;

struct Read {
  std::string data;
  std::vector<TelnetEvent> events;
};

// The stream in reads of 1 to `longest` bytes, in turn.
Read InReads(std::string_view stream, std::size_t longest) {
  TelnetDecoder decoder;
  Read r;
  std::size_t size = 1;
  for (std::size_t at = 0; at < stream.size(); at += size, size = size % longest + 1)
    r.data += decoder.feed(stream.substr(at, size), r.events);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Script script(data, size);
  const std::size_t longest = script.byte() % 16 + 1;
  const std::string stream = script.bytes(size);

  const Read whole = InReads(stream, stream.size() + 1);
  const Read cut = InReads(stream, longest);
  Check(cut.data == whole.data, "the reads' cuts leave the data as it is");
  Check(cut.events == whole.events, "the reads' cuts leave the commands as they are");
  Check(whole.data.size() <= stream.size(), "no data byte is made up");

  platform::TelnetOptions client({0, 3, 44}, {0, 3});
  client.open({0, 44}, {0});
  std::size_t answers = 0;
  for (const auto& e : whole.events) {
    Check(e.payload.size() <= platform::telnet::kMostSubNegotiation,
          "a sub-negotiation is held within its limit");
    const std::string answer = client.answer(e);
    Check(answer.empty() || answer.size() == 3, "an answer is at most one negotiation", answer);
    answers += answer.empty() ? 0 : 1;
    platform::DescribeTelnet(e);
    platform::ComPortSettingRefused(e, platform::LineSettings{});
  }
  // Per option and side: agreed to and turned off at most kMostAgreements times each, and
  // refused once.
  constexpr std::size_t kMostPerOption = 2 * platform::TelnetOptions::kMostAgreements + 1;
  Check(answers <= 2 * 256 * kMostPerOption, "the answers are bounded: no negotiation loop");
  platform::DescribeTelnetBurst(whole.events);

  const Read back = InReads(platform::TelnetEscape(stream), longest);
  Check(back.data == stream, "escaped data decodes back to itself");
  Check(back.events.empty(), "escaped data holds no command");
  return 0;
}
