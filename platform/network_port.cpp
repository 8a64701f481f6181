/*
 * Recognises a network port text by its prefix and splits the rest at its last colon into host and
 * port. A bracketed host must be an IPv6 address with an optional zone; any other host must be a
 * plain name or IPv4 address. A text with a network prefix that fails a check becomes a PortError
 * naming it.
 */
#include "platform/network_port.h"

#include "platform/errors.h"
#include "platform/serial.h"

namespace platform {
namespace {

struct FormPrefix {
  NetworkPort::Form form;
  const char* prefix;
};
constexpr FormPrefix kForms[] = {{NetworkPort::Form::Tcp, "tcp:"},
                                 {NetworkPort::Form::Rfc2217, "rfc2217:"}};

const FormPrefix* FormOf(const std::string& text) {
  // rfind from position 0 matches only at the start: a prefix test.
  for (const auto& f : kForms)
    if (text.rfind(f.prefix, 0) == 0) return &f;
  return nullptr;
}

std::optional<std::uint16_t> PortNumber(const std::string& text) {
  // At most five digits, so n cannot overflow; 0 and values above 65535 fail below, while leading
  // zeros pass ("04001" is 4001).
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n < 1 || n > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

// A host name or an IPv4 address: letters, digits, '-', '.', '_'.
bool PlainHost(const std::string& host) {
  if (host.empty()) return false;
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Hexadecimal groups and colons (an IPv4 tail allowed), then perhaps "%" and a zone: an
// interface name.
bool Ipv6Host(const std::string& host) {
  const std::string address = host.substr(0, host.find('%'));
  // Without a colon the text is not taken for IPv6, which keeps a bracketed IPv4 address out.
  if (address.find(':') == std::string::npos) return false;
  for (const char c : address) {
    const bool ok = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') ||
                    c == ':' || c == '.';
    if (!ok) return false;
  }
  const auto zone = host.find('%');
  // An empty zone after '%' fails, since PlainHost rejects an empty text.
  return zone == std::string::npos || PlainHost(host.substr(zone + 1));
}

}  // namespace

std::string NetworkPort::hostAndPort() const {
  // Only an IPv6 host can hold a colon, since PlainHost rejects one, so the colon decides the
  // brackets.
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ':' + std::to_string(port);
}

std::string NetworkPort::text() const {
  if (!typed.empty()) return typed;
  for (const auto& f : kForms)
    if (f.form == form) return f.prefix + hostAndPort();
  return hostAndPort();
}

bool IsNetworkPort(const std::string& text) { return FormOf(text) != nullptr; }

std::optional<NetworkPort> ParseNetworkPort(const std::string& text) {
  const FormPrefix* form = FormOf(text);
  if (!form) return std::nullopt;
  const auto bad = [&] {
    return PortError("Неверный сетевой порт «" + text + "»: ожидается " + form->prefix +
                     "ХОСТ:ПОРТ, например " + form->prefix + "192.168.1.20:4001 или " +
                     form->prefix + "[fe80::1]:4001");
  };
  const std::string rest = text.substr(std::string(form->prefix).size());
  // The last colon, so that the colons of an IPv6 address stay in the host. "tcp:[fe80::1]:4001"
  // gives host "[fe80::1]" and port 4001, while "tcp:::1:4001" gives host "::", which PlainHost
  // rejects.
  const auto colon = rest.rfind(':');
  if (colon == std::string::npos) throw bad();
  std::string host = rest.substr(0, colon);
  const auto port = PortNumber(rest.substr(colon + 1));
  if (!port) throw bad();
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    if (!Ipv6Host(host)) throw bad();
  } else if (!PlainHost(host)) {
    throw bad();
  }
  return NetworkPort{form->form, host, *port, text};
}

std::string SettingsOwnerNote(const std::string& portListText, const std::string& panelText) {
  const auto network = ParseNetworkPort(PortName(portListText));
  if (network && network->form == NetworkPort::Form::Tcp) return kSettingsOfTheServer;
  // A Tcp port gets the note; any other port keeps the panel's text, but a note left by an earlier
  // Start is cleared.
  return panelText == kSettingsOfTheServer ? "" : panelText;
}

}  // namespace platform
