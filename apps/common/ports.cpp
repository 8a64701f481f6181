/*
 * Turns a port text into a serial device by trying a fixed table of forms in order, each with a
 * test and an opener. The forms are network addresses, the simulated meter, and finally any other
 * text as a serial device path. ProgramPorts wraps OpenPort in a factory that can trace traffic to
 * a file, and PortItems builds the list offered in the window.
 */
#include "apps/common/ports.h"

#include "platform/network_port.h"
#include "platform/qt/port_list.h"
#include "platform/qt/qt_network.h"
#include "platform/qt/qt_serial.h"
#include "platform/trace.h"
#include "sim/sim_port.h"

namespace app {
namespace {

struct PortContext {
  platform::EventLoop& loop;
  bool modemFront;
};

// The forms of a port text, tried in order: the network forms before the device paths, since
// a path is any text with a "/".
struct PortForm {
  bool (*matches)(const std::string& port);
  std::unique_ptr<platform::SerialDevice> (*open)(const PortContext& context,
                                                  const std::string& port);
};

// The order matters: the catch-all device-path form must stay last, or it would take network and
// "sim" texts.
const PortForm kPortForms[] = {
    {platform::IsNetworkPort,
     [](const PortContext&, const std::string& port) {
       // The parse result is dereferenced, which relies on IsNetworkPort accepting only texts that
       // ParseNetworkPort can read.
       return platform::OpenNetworkDevice(*platform::ParseNetworkPort(port));
     }},
    {[](const std::string& port) { return port == kSimPort; },
     [](const PortContext& context, const std::string&) {
       sim::SimOptions options;
       // Only with modemFront does the simulated meter sit behind a simulated modem.
       options.modem = context.modemFront;
       return sim::OpenSimulatedPort(context.loop, options);
     }},
    {[](const std::string&) { return true; },
     [](const PortContext&, const std::string& port) {
       return platform::OpenQtSerialDevice(platform::PortPath(port));
     }},
};

}  // namespace

std::unique_ptr<platform::SerialDevice> OpenPort(platform::EventLoop& loop, bool modemFront,
                                                 const std::string& port) {
  for (const auto& form : kPortForms)
    if (form.matches(port)) return form.open({loop, modemFront}, port);
  return nullptr;  // the last form takes every text
}

platform::DeviceFactory ProgramPorts(platform::EventLoop& loop, bool modemFront,
                                     const std::string& traceFile) {
  // The factory captures loop by reference, so the loop must outlive every device the factory
  // opens.
  return platform::TraceToFile(
      [&loop, modemFront](const std::string& port) { return OpenPort(loop, modemFront, port); },
      traceFile);
}

std::vector<std::string> PortItems(std::vector<std::string> numbers) {
  for (auto& device : platform::SerialDevicesFound()) numbers.push_back(std::move(device));
  // "sim" is always offered last, after any devices found.
  numbers.push_back(kSimPort);
  return numbers;
}

}  // namespace app
