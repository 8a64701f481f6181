#include "sim/pty_host.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/errors.h"
#include "platform/system_error.h"
#include "sim/memory_file.h"

namespace sim {
namespace {

constexpr std::size_t kMaxBacklog = 64 * 1024;

std::string Errno(const char* what) {
  return std::string(what) + ": " + platform::SystemErrorText(errno);
}

// The bit rate of a terminal speed code; 0 for one not listed.
int BaudOf(speed_t code) {
  static constexpr std::pair<speed_t, int> kSpeeds[] = {
      {B300, 300},       {B600, 600},       {B1200, 1200},     {B2400, 2400},
      {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
      {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
      {B921600, 921600}};
  for (const auto& [c, baud] : kSpeeds)
    if (c == code) return baud;
  return 0;
}

}  // namespace

PtyHost::PtyHost(platform::EventLoop& loop, const SimOptions& options)
    : loop_(loop), meter_(std::make_unique<Meter>(loop, options)) {
  if (!options.memoryFile.empty()) meter_->setMemory(LoadMemoryFile(options.memoryFile));

  // Wired before the terminal is made, so that a pacer that cannot be made leaves nothing
  // open. The pacers' timers are due to the nanosecond; the kernel's default slack for this
  // thread (50 us) would hold every request and every reply that much longer than the line.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  out_ = std::make_unique<LinePacer>(loop, [this](const std::string& b) {
    writeMaster(b);
    if (onLineOut) onLineOut(b);
  });
  if (options.fleet) {
    fleet_ = std::make_unique<Fleet>(loop, *options.fleet);
    fleetModem_ = std::make_unique<FleetModem>(loop, *fleet_, options.modemOptions);
    in_ = std::make_unique<LinePacer>(loop, [this](const std::string& b) { fleetModem_->receive(b); });
    fleetModem_->send = [this](const std::string& b) { out_->push(b); };
  } else if (options.modem) {
    modem_ = std::make_unique<Modem>(loop, options.modemOptions);
    in_ = std::make_unique<LinePacer>(loop, [this](const std::string& b) { modem_->receive(b); });
    modem_->send = [this](const std::string& b) { out_->push(b); };
    modem_->toMeter = [this](const std::string& b) { meter_->receive(b); };
    meter_->send = [this](const std::string& b) { modem_->fromMeter(b); };
  } else {
    in_ = std::make_unique<LinePacer>(loop, [this](const std::string& b) { meter_->receive(b); });
    meter_->send = [this](const std::string& b) { out_->push(b); };
  }
  setBaud(options.baud);

  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) throw platform::PortError(Errno("posix_openpt"));
  const auto fail = [this](const char* what) {
    const std::string message = Errno(what);
    if (slave_ >= 0) ::close(slave_);
    ::close(master_);
    throw platform::PortError("Не удалось создать псевдотерминал: " + message);
  };
  if (grantpt(master_) != 0) fail("grantpt");
  if (unlockpt(master_) != 0) fail("unlockpt");
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) fail("ptsname");
  path_ = name;
  // Our own slave descriptor keeps the master readable (no EIO) while no program has the
  // slave open; it is never read. Raw mode: bytes pass as they are.
  slave_ = ::open(name, O_RDWR | O_NOCTTY);
  if (slave_ < 0) fail("open slave");
  termios tio{};
  if (tcgetattr(slave_, &tio) != 0) fail("tcgetattr");
  cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  if (tcsetattr(slave_, TCSANOW, &tio) != 0) fail("tcsetattr");
  terminalBaud_ = BaudOf(cfgetospeed(&tio));
  const int flags = fcntl(master_, F_GETFL);
  if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) fail("fcntl");

  watch_ = loop_.watchReadable(master_, [this] { onReadable(); });
  lossAfterReplies_ = options.lineLoss.afterReplies;
  if (options.lineLoss.afterMs >= 0)
    loss_ = loop_.schedule(options.lineLoss.afterMs, [this] {
      loss_ = 0;
      closeLine();
    });

  // Opens and closes of the slave by programs (ours is done by now): replies go out only
  // while a program has the line open. Without this watch every reply goes out, and stale
  // bytes may greet a program that opens the terminal again.
  notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notify_ >= 0 &&
      inotify_add_watch(notify_, name, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) >= 0) {
    notifyWatch_ = loop_.watchReadable(notify_, [this] { onSlaveEvent(); });
  } else if (notify_ >= 0) {
    ::close(notify_);
    notify_ = -1;
  }
}

void PtyHost::onSlaveEvent() {
  alignas(inotify_event) char buf[4096];
  bool closed = false;
  for (;;) {
    const ssize_t n = ::read(notify_, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
      if (e->mask & IN_OPEN) ++programOpens_;
      if (e->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
        programOpens_ = std::max(programOpens_ - 1, 0);
        closed = true;
      }
      i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  if (closed && programOpens_ == 0) {
    // Nobody has the line open: what waits for a reader is lost, as on a real port, and a
    // program that ended without releasing the terminal leaves it exclusive no more.
    outBuf_.clear();
    if (modem_) modem_->lineReleased();
    if (fleetModem_) fleetModem_->modem().lineReleased();
    tcflush(slave_, TCIFLUSH);
    ioctl(slave_, TIOCNXCL);
  }
}

PtyHost::~PtyHost() {
  if (watch_) loop_.cancel(watch_);
  if (notifyWatch_) loop_.cancel(notifyWatch_);
  if (retry_) loop_.cancel(retry_);
  if (loss_) loop_.cancel(loss_);
  in_.reset();
  out_.reset();
  fleetModem_.reset();
  fleet_.reset();
  modem_.reset();
  meter_.reset();
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
  if (notify_ >= 0) ::close(notify_);
}

void PtyHost::setBaud(int baud) {
  baud_ = baud > 0 ? baud : 0;
  in_->setByteNs(ByteNs(baud_));
  out_->setByteNs(ByteNs(baud_));
}

void PtyHost::onReadable() {
  if (notify_ >= 0) onSlaveEvent();  // whoever wrote this has the terminal open
  std::string got;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      // The line is gone for good (it cannot be while our slave is open): stop watching
      // rather than wake up for ever.
      loop_.cancel(watch_);
      watch_ = 0;
    }
    break;
  }
  if (got.empty()) return;
  checkTerminalSpeed();
  in_->push(got);
}

void PtyHost::receive(const std::string& bytes) { in_->push(bytes); }

void PtyHost::checkTerminalSpeed() {
  termios tio{};
  if (tcgetattr(slave_, &tio) != 0) return;
  const int baud = BaudOf(cfgetospeed(&tio));
  if (baud == terminalBaud_) return;
  terminalBaud_ = baud;
  if (onTerminalSpeed) onTerminalSpeed(baud);
}

void PtyHost::writeMaster(const std::string& bytes) {
  if (master_ < 0) return;
  if (notify_ >= 0) {
    onSlaveEvent();  // opens and closes so far
    if (programOpens_ == 0) return;  // no program on the line: the bytes are lost
  }
  outBuf_ += bytes;
  flushOut();
  if (lossAfterReplies_ >= 0 && meter_->counters().replies >= lossAfterReplies_ && !loss_)
    loss_ = loop_.schedule(0, [this] {
      loss_ = 0;
      closeLine();
    });
}

void PtyHost::closeLine() {
  if (master_ < 0) return;
  for (platform::TaskId* task : {&watch_, &notifyWatch_, &retry_}) {
    if (*task) loop_.cancel(*task);
    *task = 0;
  }
  // The slave side hangs up once no descriptor of the master is left.
  ::close(master_);
  ::close(slave_);
  if (notify_ >= 0) ::close(notify_);
  master_ = slave_ = notify_ = -1;
  outBuf_.clear();
  if (onLineClosed) onLineClosed();
}

void PtyHost::flushOut() {
  while (!outBuf_.empty()) {
    const ssize_t n = ::write(master_, outBuf_.data(), outBuf_.size());
    if (n > 0) {
      outBuf_.erase(0, static_cast<std::size_t>(n));
      retryMs_ = 0;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The terminal's buffer is full (nobody reads): keep a bounded backlog and try again
      // later, less often the longer it lasts.
      if (outBuf_.size() > kMaxBacklog) outBuf_.erase(0, outBuf_.size() - kMaxBacklog);
      if (!retry_) {
        retryMs_ = std::clamp(retryMs_ * 2, 10, 1000);
        retry_ = loop_.schedule(retryMs_, [this] {
          retry_ = 0;
          flushOut();
        });
      }
      return;
    }
    outBuf_.clear();  // a failed line loses what it carried
    return;
  }
}

}  // namespace sim
