/*
 * Parses line settings and port texts, and runs MSComm over a device the factory makes.
 * SetPortOpen opens the device and wires its callbacks, BoundInput keeps what is waiting within
 * InBufferSize by moving device bytes into held_, and Input returns held_ ahead of the device's
 * newer bytes.
 */
#include "platform/serial.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/errors.h"

namespace platform {
namespace {

// Empty fields are kept: "9600,,8,1" gives four parts with an empty second one, and an empty text
// gives one empty part, so the field count check sees them.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == sep) parts.emplace_back();
    else parts.back() += c;
  }
  return parts;
}

// At most nine digits, so std::stoi never overflows an int: 999999999 is below 2147483647.
bool AllDigits(const std::string& s) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

LineSettings ParseLineSettings(const std::string& text) {
  const auto bad = [&]() {
    return PortError("Неверные параметры линии «" + text +
                     "»: ожидается скорость,чётность,биты,стоп, например 9600,N,8,1");
  };
  const auto parts = Split(text, ',');
  if (parts.size() != 4) throw bad();
  LineSettings s;
  // Digits are checked first so std::stoi neither throws nor stops early at a stray character; a
  // lower-case parity letter is upper-cased, so "9600,e,8,1" gives 'E'.
  if (!AllDigits(parts[0]) || !AllDigits(parts[2]) || parts[1].size() != 1) throw bad();
  s.baud = std::stoi(parts[0]);
  s.parity = static_cast<char>(std::toupper(static_cast<unsigned char>(parts[1][0])));
  s.dataBits = std::stoi(parts[2]);
  if (parts[3] == "1") s.stopBits = 1;
  else if (parts[3] == "2") s.stopBits = 2;
  else throw bad();
  if (s.baud <= 0 || std::string("NEOMS").find(s.parity) == std::string::npos ||
      s.dataBits < 5 || s.dataBits > 8)
    throw bad();
  return s;
}

std::string PortName(const std::string& listText) {
  return listText.substr(0, listText.find(" ("));
}

std::string PortPath(const std::string& port) {
  if (port.find('/') != std::string::npos) return port;
  // A number counts from 1: "1" gives /dev/ttyS0 and "3" gives /dev/ttyS2, while "0" falls through
  // to the error.
  if (AllDigits(port)) {
    const int n = std::stoi(port);
    if (n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
  }
  throw PortError("Неверный порт «" + port +
                  "»: ожидается номер от 1, путь к устройству (/dev/ttyUSB0) или sim");
}

MSComm::MSComm(DeviceFactory factory) : factory_(std::move(factory)) {}

MSComm::~MSComm() {
  if (device_) device_->close();
}

void MSComm::SetPortOpen(bool open) {
  if (!open) {
    if (device_) device_->close();
    device_.reset();
    return;
  }
  if (device_ && device_->isOpen()) throw PortError("Порт " + CommPort + " уже открыт");
  device_.reset();  // a device lost earlier
  held_.clear();
  dropSaid_ = false;
  // Settings are parsed and the device is made and opened before device_ is set, so a throw from
  // any step leaves device_ empty and PortOpen false.
  const LineSettings settings = ParseLineSettings(Settings);
  auto device = factory_(PortName(CommPort));
  // Input is bounded before the owner is woken.
  device->onBytesArrived = [this] {
    BoundInput();
    if (OnBytesArrived) OnBytesArrived();
  };
  device->onLost = [this](const std::string& message) {
    // The device is closed by the time the owner hears of it; keep it until then so that the
    // call stack that reported the loss is not pulled from under itself.
    if (device_) device_->close();
    if (OnLost) OnLost(message);
  };
  device->onWarning = [this](const std::string& message) {
    if (OnWarning) OnWarning(message);
  };
  device->open(settings);
  device_ = std::move(device);
}

bool MSComm::PortOpen() const { return device_ && device_->isOpen(); }

void MSComm::SetRTSEnable(bool on) {
  if (PortOpen()) device_->setRts(on);
}

void MSComm::BoundInput() {
  // A size below 1 counts as 1. Bytes leave the device only when held_ plus its count would pass
  // the limit, and the oldest are kept: with a limit of 1024, 1000 held and 100 waiting, the 76
  // newest are dropped.
  const auto limit = static_cast<std::size_t>(std::max(InBufferSize, 1));
  if (!PortOpen() || held_.size() + device_->bytesWaiting() <= limit) return;
  held_ += device_->readAll();
  if (held_.size() <= limit) return;
  held_.resize(limit);
  // std::exchange sets the flag and yields its old value, so only the first drop of an opening is
  // reported.
  if (std::exchange(dropSaid_, true) || !OnInputDropped) return;
  OnInputDropped("Порт " + CommPort + ": в приёмном буфере больше " + std::to_string(limit) +
                 " байт, лишние отброшены");
}

std::size_t MSComm::InBufferCount() {
  return PortOpen() ? held_.size() + device_->bytesWaiting() : 0;
}

std::string MSComm::Input() {
  if (!PortOpen()) throw PortError("Порт " + CommPort + " закрыт");
  return std::exchange(held_, {}) + device_->readAll();
}

void MSComm::Output(std::string_view bytes) {
  if (!PortOpen()) throw PortError("Порт " + CommPort + " закрыт");
  device_->write(bytes);
}

}  // namespace platform
