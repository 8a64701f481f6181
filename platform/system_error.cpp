/*
 * Maps errno values, and C library texts made from them, to the messages of the kKnown table. An
 * unknown errno gets a numbered fallback, and an unknown library text is returned unchanged.
 */
#include "platform/system_error.h"

#include <cerrno>
#include <cstring>
#include <iterator>

namespace platform {
namespace {

// One table row: an errno value and its message. A value listed twice is answered by its first
// row.
struct Known {
  int errnum;
  const char* text;
};

// The errors that files, folders, serial ports and sockets give in practice.
constexpr Known kKnown[] = {
    {EPERM, "операция не разрешена"},
    {ENOENT, "нет такого файла или папки"},
    {EINTR, "прервано сигналом"},
    {EIO, "ошибка ввода-вывода"},
    {ENXIO, "нет такого устройства или адреса"},
    {EBADF, "неверный дескриптор файла"},
    {EAGAIN, "ресурс временно недоступен"},
    {ENOMEM, "недостаточно памяти"},
    {EACCES, "нет прав доступа"},
    {EBUSY, "устройство занято"},
    {EEXIST, "файл уже существует"},
    {EXDEV, "ссылка между файловыми системами"},
    {ENODEV, "нет такого устройства"},
    {ENOTDIR, "не является папкой"},
    {EISDIR, "это папка"},
    {EINVAL, "недопустимый аргумент"},
    {ENFILE, "в системе открыто слишком много файлов"},
    {EMFILE, "программа открыла слишком много файлов"},
    {ENOTTY, "устройство не является последовательным портом"},
    {ETXTBSY, "файл занят"},
    {EFBIG, "файл слишком велик"},
    {ENOSPC, "на устройстве не осталось места"},
    {EROFS, "файловая система только для чтения"},
    {EMLINK, "слишком много ссылок"},
    {EPIPE, "канал закрыт с другой стороны"},
    {ENAMETOOLONG, "слишком длинное имя файла"},
    {ENOTEMPTY, "папка не пуста"},
    {ELOOP, "слишком много символических ссылок"},
    {EDQUOT, "превышена дисковая квота"},
    {EADDRINUSE, "адрес уже используется"},
    {EADDRNOTAVAIL, "адрес недоступен"},
    {ENETDOWN, "сеть не работает"},
    {ENETUNREACH, "сеть недоступна"},
    {ECONNABORTED, "соединение прервано"},
    {ECONNRESET, "соединение сброшено другой стороной"},
    {ETIMEDOUT, "время ожидания соединения истекло"},
    {ECONNREFUSED, "в соединении отказано"},
    {EHOSTDOWN, "узел не работает"},
    {EHOSTUNREACH, "нет маршрута до узла"},
};

}  // namespace

// A linear scan in table order, so the first row carrying the value wins.
std::string SystemErrorText(int errnum) {
  for (const Known& k : kKnown)
    if (k.errnum == errnum) return k.text;
  return "системная ошибка " + std::to_string(errnum);
}

// Each row is matched against both its locale-independent text from strerrordesc_np and the
// locale's text from std::strerror, so a library text made under either locale is translated. The
// match must be exact, so a text with anything added is returned as it came.
std::string SystemErrorText(const std::string& libraryText) {
  for (const Known& k : kKnown)
    if (libraryText == strerrordesc_np(k.errnum) || libraryText == std::strerror(k.errnum))
      return k.text;
  return libraryText;
}

}  // namespace platform
