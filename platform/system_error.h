#pragma once
// The operating system's error texts in the programs' language, from a table of our own: the
// C library's texts follow the machine's locale (English on most servers) and would put
// "No such file or directory" into a Russian message.
//   ENOENT                            нет такого файла или папки
//   "Inappropriate ioctl for device"  устройство не является последовательным портом
#include <string>

namespace platform {

// The text of an errno value; one outside the table is "системная ошибка N".
std::string SystemErrorText(int errnum);

// A text the C library made from an errno value (a toolkit passes such texts on), in the
// programs' language; any other text is returned as it is.
std::string SystemErrorText(const std::string& libraryText);

}  // namespace platform
