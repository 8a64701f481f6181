#pragma once
// The port texts of a meter reached over the network: "tcp:HOST:PORT" (the line's bytes as
// they are on a TCP connection, to a serial device server or a transparent GPRS modem) and
// "rfc2217:HOST:PORT" (Telnet with the COM port control option: the server also takes the line
// settings). HOST is a name, an IPv4 address or an IPv6 address in brackets.
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct NetworkPort {
  enum class Form { Tcp, Rfc2217 };
  Form form;
  std::string host;  // without the brackets of an IPv6 address
  std::uint16_t port;
  std::string typed{};  // the text it was read from, as the operator typed it

  // The port text it was read from, as messages and traces name it: "tcp:[::1]:4001".
  std::string text() const;
  // "127.0.0.1:4001", "[::1]:4001".
  std::string hostAndPort() const;
};

// Whether a port text is of a network form at all (it begins with "tcp:" or "rfc2217:").
bool IsNetworkPort(const std::string& text);

// The network port of a text; nullopt for a text of another form. A text of a network form
// that is not whole (no host, a port outside 1..65535) is a PortError naming it.
std::optional<NetworkPort> ParseNetworkPort(const std::string& text);

// On a raw TCP link the server or the modem sets the line: the line settings go nowhere, and
// the status bar says so.
inline constexpr const char* kSettingsOfTheServer = "Скорость линии задаёт сервер";
// The status panel's text at Start: the note on a raw TCP link (a port text as the port list
// has it), else the panel's text as it is, less the note of an earlier Start.
std::string SettingsOwnerNote(const std::string& portListText, const std::string& panelText);

}  // namespace platform
