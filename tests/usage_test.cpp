// What the programs say outside their windows: the status lines on a terminal and piped, the
// system error texts, whole-number options and the layout of --help.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "apps/common/status_lines.h"
#include "apps/common/usage.h"
#include "platform/system_error.h"

namespace {

// Runs the texts through a StatusLines that writes into a string. The text BAR goes to Progress as
// a half-full bar and every other text goes to Show, so the returned string is everything the user
// would see.
std::string Shown(bool terminal, const std::vector<std::string>& texts) {
  std::ostringstream out;
  app::StatusLines lines(out, terminal);
  for (const auto& text : texts) {
    if (text == "BAR") lines.Progress("[##  ] 50%");
    else lines.Show(text);
  }
  // Each expected output ends with one newline after its last text, and with no texts at all the
  // output stays empty.
  lines.Break();
  return out.str();
}

}  // namespace

TEST(StatusLines, RepeatsOverwriteThemselvesOnATerminalAndArePrintedWholeWhenPiped) {
  // On a terminal each line begins with a carriage return and the erase-to-end-of-line escape. The
  // two timeout texts differ only in their counter, so the second overwrites the first, while a
  // text of another kind first ends the line before it.
  const std::vector<std::string> giveUp = {"Запрос данных", "Таймаут er=1", "Таймаут er=2",
                                           "Нет связи с прибором"};
  // When piped, the bar lines print nothing, so only the two texts are left.
  const std::vector<std::string> afterBar = {"BAR", "Таймаут er=1", "BAR", "Обмен завершен"};
  struct Case {
    const char* what;
    bool terminal;
    std::vector<std::string> texts;
    std::string shown;
  };
  const Case cases[] = {
      {"piped give-up", false, giveUp,
       "Запрос данных\nТаймаут er=1\nТаймаут er=2\nНет связи с прибором\n"},
      {"terminal give-up", true, giveUp,
       "\r\x1b[KЗапрос данных\n\r\x1b[KТаймаут er=1\r\x1b[KТаймаут er=2\n"
       "\r\x1b[KНет связи с прибором\n"},
      {"piped with a bar", false, afterBar, "Таймаут er=1\nОбмен завершен\n"},
      // A text replaces the bar; the bar after a text keeps that text on its own line.
      {"terminal with a bar", true, afterBar,
       "\r\x1b[K[##  ] 50%\r\x1b[KТаймаут er=1\n\r\x1b[K[##  ] 50%\r\x1b[KОбмен завершен\n"},
      {"nothing shown", true, {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Shown(c.terminal, c.texts), c.shown) << c.what;
}

TEST(SystemErrorText, InRussianFromTheNumberOrTheLibrarysEnglishText) {
  const std::pair<int, const char*> numbers[] = {
      {ENOENT, "нет такого файла или папки"},
      {ENOTDIR, "не является папкой"},
      {ENOTTY, "устройство не является последовательным портом"},
      {ENOSPC, "на устройстве не осталось места"},
      {EACCES, "нет прав доступа"},
      {9999, "системная ошибка 9999"},
  };
  // Each number is checked twice: by the number, and by the English text the C library gives for
  // it through strerrordesc_np. 9999 has no library text, so it is checked only by number, and the
  // message names that number.
  for (const auto& [errnum, text] : numbers) {
    EXPECT_EQ(platform::SystemErrorText(errnum), text) << errnum;
    if (errnum == 9999) continue;
    EXPECT_EQ(platform::SystemErrorText(std::string(strerrordesc_np(errnum))), text) << errnum;
  }
  // The library's text for ENOTTY, written out as a literal, gives the same serial-port message.
  EXPECT_EQ(platform::SystemErrorText(std::string("Inappropriate ioctl for device")),
            "устройство не является последовательным портом");
  EXPECT_EQ(platform::SystemErrorText(std::string("Device busy, try later")),
            "Device busy, try later");  // not a library text: passed on as it is
}

TEST(WholeNumberOption, TakesTheRangeAndNamesTheOptionOtherwise) {
  // With no upper bound given, the value 3 is accepted; with 255 given, 255 itself is accepted, so
  // the bound is inclusive.
  EXPECT_EQ(app::WholeNumberOption("--days", "3", 0), 3);
  EXPECT_EQ(app::WholeNumberOption("--address", "255", 0, 255), 255);
  // With LLONG_MAX as the bound, the message names only the lower end. An empty text and a number
  // too long for long long are refused with the same message, which quotes the text exactly as
  // given.
  const std::tuple<const char*, long long, const char*> bad[] = {
      {"x", 255, "--n: ожидается целое число от 0 до 255, а не «x»"},
      {"256", 255, "--n: ожидается целое число от 0 до 255, а не «256»"},
      {"-1", LLONG_MAX, "--n: ожидается целое число от 0, а не «-1»"},
      {"", LLONG_MAX, "--n: ожидается целое число от 0, а не «»"},
      {"99999999999999999999", LLONG_MAX,
       "--n: ожидается целое число от 0, а не «99999999999999999999»"},
  };
  for (const auto& [text, most, message] : bad) {
    try {
      app::WholeNumberOption("--n", text, 0, most);
      ADD_FAILURE() << text << " taken";
    } catch (const app::UsageError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(HelpText, AlignsTheMeaningsAndIndentsTheirFurtherLines) {
  const std::string help = app::HelpText(
      "prog", "Что делает.\n",
      {{"Раздел", {{"--a ЗНАЧЕНИЕ", "одно\nдругое"}, {"--очень-длинный-параметр", "смысл"}}}});
  // Meanings start at column 22: two spaces, then the option padded to 20 characters. «--a
  // ЗНАЧЕНИЕ» is 12 characters but 20 bytes and gets 8 spaces, so width is counted in characters.
  // The 24-character name leaves no room, so its meaning moves to the next line, just like every
  // further line of a meaning.
  EXPECT_EQ(help,
            "Использование: prog [ПАРАМЕТР]...\nЧто делает.\n\nРаздел:\n"
            "  --a ЗНАЧЕНИЕ        одно\n"
            "                      другое\n"
            "  --очень-длинный-параметр\n"
            "                      смысл\n");
}
