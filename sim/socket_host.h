#pragma once
// The simulated meter on a TCP socket beside its pseudo-terminal (tm517sim --listen): a
// client's bytes reach the meter and the meter's replies reach the client through the same
// line timing and faults as on the terminal. One client at a time: a new one takes the line
// from the one before, as a serial device server does. With "rfc2217:HOST:PORT" the listener
// speaks Telnet as such a server: it agrees to binary transfer and the COM port option,
// acknowledges every COM port command, and tells the speed a client asks for.
//
// The owner hands the host's line output to every listener (PtyHost::onLineOut), so that
// several listeners can serve one meter.
//
// Like the terminal host it never spins: the listening and the client socket are descriptor
// watches of the event loop.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/event_loop.h"
#include "platform/network_port.h"
#include "platform/telnet.h"
#include "sim/pty_host.h"

namespace sim {

class SocketHost {
 public:
  // Listens at `where` (a PortError names it when it cannot) and serves `host`'s line.
  SocketHost(platform::EventLoop& loop, PtyHost& host, const platform::NetworkPort& where);
  ~SocketHost();
  SocketHost(const SocketHost&) = delete;
  SocketHost& operator=(const SocketHost&) = delete;

  // Bytes the line carried from the meter: to the client, if one is connected.
  void lineOut(const std::string& bytes);

  // The speed of a client's SET-BAUDRATE command (rfc2217 only).
  std::function<void(std::uint32_t baud)> onSpeedAsked;

 private:
  void acceptClient();
  void onClientReadable();
  void take(const std::string& bytes);
  void dropClient();
  void send(const std::string& bytes);

  platform::EventLoop& loop_;
  PtyHost& host_;
  const bool telnet_;
  int listener_ = -1, client_ = -1;
  platform::TaskId listenWatch_ = 0, clientWatch_ = 0;
  platform::TelnetDecoder decoder_;
  std::unique_ptr<platform::TelnetOptions> options_;
};

}  // namespace sim
