#pragma once
// A meter's line reached over the network, as a serial device: "tcp:HOST:PORT" carries the
// line's bytes on a TCP connection as they are; "rfc2217:HOST:PORT" speaks Telnet with the COM
// port control option, so that the server sets its serial port to the line settings.
//
// Opening starts the connection and returns at once: nothing waits on the event loop. What is
// written before the connection is up goes out once it is. A connection that is refused, a
// name that does not resolve, no answer within kConnectLimitMs, and a connection closed later
// by the server or the network are reported once through onLost, with the host and port named.
#include <memory>

#include "platform/network_port.h"
#include "platform/serial.h"

namespace platform {

// A GPRS modem may take a few seconds to answer; a host that does not within this time is
// not coming.
constexpr int kConnectLimitMs = 10000;

std::unique_ptr<SerialDevice> OpenNetworkDevice(const NetworkPort& port);

// Keep-alive probes on a connected TCP socket: a link that died while idle (a GPRS modem out of
// coverage) is found within about a minute, instead of the system's two hours.
void KeepProbes(int socketFd);

}  // namespace platform
