/*
 * Parses the --statement arguments, builds one month's billing statement from the collection
 * database opened read-only, and writes it as tab-separated text to standard output or into CSV,
 * XLSX and PDF files. ReadOptions fills StatementOptions; RunStatementCommand then resolves the
 * data folder and database URL, reads the node directory and hands it, with the month and the
 * --only list, to billing::MakeStatement. The file options can be combined, and each given one is
 * written in turn. A usage error returns through app::ReportUsage; any other exception is printed
 * and returns kExitUsage.
 */
#include "apps/arccollect/statement_command.h"

#include <QDateTime>
#include <QGuiApplication>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "apps/arccollect/directory_file.h"
#include "apps/common/headless.h"
#include "billing/statement.h"
#include "billing/statement_pdf.h"
#include "billing/statement_xlsx.h"
#include "gsm/node_directory.h"
#include "platform/data_dir.h"
#include "platform/whole_files.h"
#include "store/store.h"

namespace arccollect {

// The command's form as the help text shows it.
const char* const kStatementForm = "--statement --month ГГГГ-ММ [ПАРАМЕТР]...";

namespace {

constexpr const char* kProgram = "arccollect";

// An empty string means its option was not given; year and month stay zero until --month is
// parsed.
struct StatementOptions {
  int year = 0, month = 0;
  std::vector<int> only;
  std::string csv, xlsx, pdf, dataDir, db, nodesFile;
};

// Takes exactly seven characters: four digits, the dash at index 4, then digits. "2026-11" gives
// year 2026 and month 11, while "2026-1", "1999-05" and "2026-13" throw. The range check runs
// after parsing, so an out-of-range month is refused too.
void ParseMonth(const std::string& text, StatementOptions& o) {
  const bool digits = text.size() == 7 && text[4] == '-' &&
                      text.find_first_not_of("0123456789", 0) == 4 &&
                      text.find_first_not_of("0123456789", 5) == std::string::npos;
  if (digits) {
    o.year = std::stoi(text.substr(0, 4));
    o.month = std::stoi(text.substr(5, 2));
  }
  if (!digits || o.month < 1 || o.month > 12 || o.year < 2000)
    throw app::UsageError("--month: ожидается месяц ГГГГ-ММ, а не «" + text + "»");
}

// Splits the text at commas, and each piece must be a whole number from 1 to 1000000: "3,7,12"
// gives {3, 7, 12}. The piece after the last comma is taken separately, so a trailing comma leaves
// an empty piece to be checked. Duplicates are kept.
std::vector<int> NodeList(const std::string& text) {
  std::vector<int> numbers;
  std::size_t from = 0;
  for (std::size_t comma; (comma = text.find(',', from)) != std::string::npos; from = comma + 1)
    numbers.push_back(static_cast<int>(
        app::WholeNumberOption("--only", text.substr(from, comma - from), 1, 1000000)));
  numbers.push_back(
      static_cast<int>(app::WholeNumberOption("--only", text.substr(from), 1, 1000000)));
  return numbers;
}

StatementOptions ReadOptions(app::Args& args) {
  StatementOptions o;
  bool month = false;
  // The command's own "--statement" is skipped. A repeated option keeps its last value, and an
  // option of another command is refused.
  while (!args.done()) {
    const std::string option = args.next();
    if (option == "--statement") continue;
    if (option == "--month") month = true, ParseMonth(args.value(option), o);
    else if (option == "--only") o.only = NodeList(args.value(option));
    else if (option == "--csv") o.csv = args.value(option);
    else if (option == "--xlsx") o.xlsx = args.value(option);
    else if (option == "--pdf") o.pdf = args.value(option);
    else if (option == "--data-dir") o.dataDir = args.value(option);
    else if (option == "--nodes") o.nodesFile = args.value(option);
    else if (option == "--db") o.db = args.value(option);
    else throw app::UsageError("параметр " + option + " не относится к --statement");
  }
  if (!month) throw app::UsageError("--statement требует --month ГГГГ-ММ");
  return o;
}

// The PDF's fonts need a GUI application; without a display it draws offscreen.
void WritePdf(int argc, char** argv, const billing::Statement& statement, const std::string& path) {
  // Offscreen drawing is set only when QT_QPA_PLATFORM is unset, so a platform the user chose is
  // kept. The application lives until the PDF is written.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const QGuiApplication gui(argc, argv);
  const std::string madeAt =
      QDateTime::currentDateTime().toString("dd.MM.yyyy HH:mm").toStdString();
  billing::WriteStatementPdf(statement, madeAt, path);
}

}  // namespace

app::HelpSection StatementHelp() {
  return {"Ведомость за месяц из базы (--statement)",
          {{"--month ГГГГ-ММ", "месяц"},
           {"--only N,N...", "только эти узлы"},
           {"--nodes ФАЙЛ", "справочник узлов (по умолчанию <папка>/gsm_csd.ini, если\n"
                            "он есть): узел справочника без данных в базе - строка\n"
                            "«нет данных»"},
           {"--csv ФАЙЛ", "в файл CSV (UTF-8 с BOM, разделитель «;», десятичная\n"
                          "запятая: так его открывают русские электронные таблицы)"},
           {"--xlsx ФАЙЛ", "в книгу Excel (XLSX)"},
           {"--pdf ФАЙЛ", "в PDF для печати (A4, альбомная)"},
           {"", "без файлов - таблица с табуляциями в стандартный вывод"}}};
}

// The default file may be missing: it then adds no rows. A named file always goes to
// DirectoryFileNodes, and its errors propagate. Each node sets only the number and name of its
// NodeStatus.
std::vector<store::NodeStatus> StatementDirectory(const std::string& file, bool named) {
  std::error_code ec;
  if (!named && !std::filesystem::exists(file, ec)) return {};
  std::vector<store::NodeStatus> nodes;
  for (const collector::Node& node : DirectoryFileNodes(file)) {
    store::NodeStatus status;
    status.node = node.number;
    status.name = node.name;
    nodes.push_back(status);
  }
  return nodes;
}

int RunStatementCommand(int argc, char** argv) {
  StatementOptions o;
  try {
    app::Args args(argc, argv);
    o = ReadOptions(args);
  } catch (const app::UsageError& e) {
    return app::ReportUsage(kProgram, e.what());
  }
  const std::string dataDir = platform::ResolveDataDir(o.dataDir);
  const std::string url = store::DatabaseUrl(o.db, dataDir);
  try {
    // When --nodes is not given, the directory file in the data folder is used and is not
    // required.
    const auto directory = StatementDirectory(
        o.nodesFile.empty() ? dataDir + gsm::kNodeDirectoryFile : o.nodesFile, !o.nodesFile.empty());
    const auto db = store::OpenStore(url, store::Access::ReadOnly);
    const auto statement = billing::MakeStatement(*db, o.year, o.month, o.only, directory);
    // Standard output is used only when no file option is given.
    if (o.csv.empty() && o.xlsx.empty() && o.pdf.empty())
      std::cout << billing::StatementTsv(statement) << std::flush;
    if (!o.csv.empty()) platform::WriteWholeFiles({{o.csv, billing::StatementCsv(statement)}});
    if (!o.xlsx.empty()) billing::WriteStatementXlsx(statement, o.xlsx);
    if (!o.pdf.empty()) WritePdf(argc, argv, statement, o.pdf);
    return app::kExitOk;
  } catch (const std::exception& e) {
    app::Say(kProgram, e.what());
    // A failed database, directory or output file exits with the usage status, as the header
    // promises.
    return app::kExitUsage;
  }
}

}  // namespace arccollect
