/*
 * Wraps serial devices so that their traffic and their open, close, failures and link notes go to
 * a trace file, one stamped line each. TracingFactory works out the name a port is traced under
 * and opens the device through the inner factory, logging a refusal. It then wraps the device in
 * TracedDevice, which forwards every call and callback to the inner device while reporting to a
 * TraceLog. One log is shared by all the devices a factory makes; it formats, writes and flushes
 * each line, and after the first failed write it writes nothing more.
 */
#include "platform/trace.h"

#include <cerrno>
#include <iostream>
#include <utility>

#include "platform/errors.h"
#include "platform/system_error.h"

namespace platform {
namespace {

// Decodes the day count into calendar fields and prints them zero-padded: 12 milliseconds becomes
// ".012"; snprintf cuts rather than overruns should a field be wider than expected.
std::string Stamp(double dayCount) {
  const DateTime t = DecodeDateTime(dayCount);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.msec);
  return text;
}

// The form of the trace's open lines, such as "115200,N,8,1".
std::string SettingsText(const LineSettings& s) {
  return std::to_string(s.baud) + ',' + s.parity + ',' + std::to_string(s.dataBits) + ',' +
         std::to_string(s.stopBits);
}

// The direction mark and the bytes: "> 23 00 0D".
std::string Traffic(char direction, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Each byte becomes a space and two digits, high nibble first: 0x0D gives " 0D" (13 >> 4 is 0,
  // 13 & 15 is 13, "D").
  std::string text(1, direction);
  for (unsigned char b : bytes) {
    text += ' ';
    text += kHex[b >> 4];
    text += kHex[b & 0x0F];
  }
  return text;
}

// The name a port is traced under: the device path it stands for, or the text itself (sim).
std::string TracedName(const std::string& port) {
  // PortPath throws a PortError for a text that is not a device path, such as "sim", and then the
  // text itself is the name.
  try {
    return PortPath(port);
  } catch (const PortError&) {
    return port;
  }
}

class TracedDevice : public SerialDevice {
 public:
  TracedDevice(std::unique_ptr<SerialDevice> inner, std::shared_ptr<TraceLog> log,
               std::string port)
      : inner_(std::move(inner)), log_(std::move(log)), port_(std::move(port)) {
    // The inner device's callbacks are replaced by forwarders to this wrapper's own, so users set
    // callbacks on the wrapper; loss and notes are logged before they are passed on.
    inner_->onBytesArrived = [this] {
      if (onBytesArrived) onBytesArrived();
    };
    inner_->onLost = [this](const std::string& message) {
      log_->failed(port_, message);
      if (onLost) onLost(message);
    };
    inner_->onNote = [this](const std::string& note) {
      log_->noted(port_, note);
      if (onNote) onNote(note);
    };
    inner_->onWarning = [this](const std::string& message) {
      if (onWarning) onWarning(message);
    };
  }

  void open(const LineSettings& settings) override {
    // The open line is written only after the inner open has succeeded; a failed open writes an
    // error line instead, and the exception goes on to the caller.
    traced([&] { inner_->open(settings); });
    log_->opened(port_, settings);
  }
  void close() override {
    // Asked before closing, so that closing a device that is already closed writes no close line.
    const bool wasOpen = inner_->isOpen();
    inner_->close();
    if (wasOpen) log_->closed(port_);
  }
  bool isOpen() const override { return inner_->isOpen(); }
  void setRts(bool on) override { inner_->setRts(on); }
  std::size_t bytesWaiting() override { return inner_->bytesWaiting(); }
  std::string readAll() override {
    std::string bytes = inner_->readAll();
    // Empty reads are not traced, so polling a quiet port adds no lines.
    if (!bytes.empty()) log_->received(bytes);
    return bytes;
  }
  void write(std::string_view bytes) override {
    // Logged before the write is tried, so a failed write shows its bytes followed by the error
    // line.
    log_->sent(bytes);
    traced([&] { inner_->write(bytes); });
  }

 private:
  // Runs an operation of the inner device; its failure is traced and goes on to the caller.
  template <typename Operation>
  void traced(Operation operation) {
    try {
      // Only exceptions derived from Error are logged; `throw;` rethrows the original object with
      // its own type.
      operation();
    } catch (const Error& e) {
      log_->failed(port_, e.what());
      throw;
    }
  }

  std::unique_ptr<SerialDevice> inner_;
  std::shared_ptr<TraceLog> log_;
  std::string port_;
};

}  // namespace

TraceLog::TraceLog(const std::string& path, Clock clock)
    : path_(path), file_(std::fopen(path.c_str(), "wb"), &std::fclose), clock_(std::move(clock)) {
  if (!file_)
    throw FileError("Не удалось создать файл трассировки " + path + ": " + SystemErrorText(errno));
}

void TraceLog::opened(const std::string& port, const LineSettings& settings) {
  line("open " + port + ' ' + SettingsText(settings));
}

void TraceLog::closed(const std::string& port) { line("close " + port); }

void TraceLog::failed(const std::string& port, const std::string& message) {
  line("error " + port + ": " + message);
}

void TraceLog::noted(const std::string& port, const std::string& note) {
  line("link " + port + ": " + note);
}

void TraceLog::sent(std::string_view bytes) { line(Traffic('>', bytes)); }

void TraceLog::received(std::string_view bytes) { line(Traffic('<', bytes)); }

void TraceLog::line(const std::string& text) {
  // Once stopped, every later line is dropped, so standard error hears of the failure only once.
  if (stopped_) return;
  // The whole stamped line goes out in one fwrite and is then flushed.
  const std::string whole = Stamp(clock_()) + ' ' + text + '\n';
  if (std::fwrite(whole.data(), 1, whole.size(), file_.get()) == whole.size() &&
      std::fflush(file_.get()) == 0)
    return;
  stopped_ = true;
  // In the programs' form "program: text"; this layer knows the program by its process name.
  std::cerr << program_invocation_short_name << ": Трассировка в файл " << path_
            << " остановлена: " << SystemErrorText(errno) << std::endl;
}

std::unique_ptr<SerialDevice> TraceDevice(std::unique_ptr<SerialDevice> inner,
                                          std::shared_ptr<TraceLog> log, std::string port) {
  return std::make_unique<TracedDevice>(std::move(inner), std::move(log), std::move(port));
}

DeviceFactory TracingFactory(DeviceFactory inner, std::shared_ptr<TraceLog> log) {
  return [inner = std::move(inner), log = std::move(log)](const std::string& port) {
    // Worked out before the inner factory is called, so that a refused port is logged under the
    // same name its device would have had.
    const std::string name = TracedName(port);
    std::unique_ptr<SerialDevice> device;
    try {
      device = inner(port);
    } catch (const Error& e) {
      log->failed(name, e.what());
      throw;
    }
    return TraceDevice(std::move(device), log, name);
  };
}

DeviceFactory TraceToFile(DeviceFactory inner, const std::string& traceFile) {
  // With no file name, no log is created and the inner factory itself comes back.
  if (traceFile.empty()) return inner;
  return TracingFactory(std::move(inner), std::make_shared<TraceLog>(traceFile));
}

}  // namespace platform
