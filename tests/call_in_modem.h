#pragma once
// A GPRS modem in client mode, in the test: it connects to a listener (again every 50 ms until
// one takes the connection), sends its first line, and then carries the bytes between that
// connection and a simulated meter's TCP port (tm517sim --listen tcp:...), as the modem carries
// the meter's line. It may send a keep-alive text at intervals in between, and may vanish after
// so many bytes of the meter (the connection reset, as a modem that lost its network).
// It runs on a thread of its own until the listener closes the connection or the object goes.
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace e2e {

struct CallInOptions {
  std::string firstLine;       // sent as it is: the identification with its line end
  int keepAliveMs = 0;         // 0: no keep-alive
  std::string keepAliveText;
  std::size_t vanishAfter = 0;  // bytes of the meter carried before it vanishes; 0: never
  std::string source = "127.0.0.1";  // the loopback address it calls from
};

class CallInModem {
 public:
  CallInModem(int listenerPort, int meterPort, CallInOptions options);
  ~CallInModem();
  CallInModem(const CallInModem&) = delete;
  CallInModem& operator=(const CallInModem&) = delete;

  // Whether the listener has closed the connection.
  bool closedByListener() const { return closed_; }
  // Waits up to timeoutMs for the listener to close the connection.
  bool waitClosed(int timeoutMs) const;

 private:
  void run();
  int listenerPort_, meterPort_;
  CallInOptions options_;
  std::atomic<bool> closed_{false}, stop_{false};
  std::thread thread_;
};

}  // namespace e2e
