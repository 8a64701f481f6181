#pragma once
// The month's statement in a window of its own: a month to choose, the statement as a table
// (sortable; the doubtful rows shaded with their reasons as a tooltip; a click on a row opens
// the node in the fleet window), and the buttons that save it as a workbook, a PDF or CSV.
#include <QDialog>
#include <functional>
#include <string>

#include "billing/statement.h"
#include "store/store.h"

class QDateEdit;
class QLabel;
class QTableWidget;

namespace arcview {

class StatementDialog : public QDialog {
 public:
  enum class Format { Xlsx, Pdf, Csv };

  // The nodes of the directory file, when it exists, are listed even without data.
  StatementDialog(store::Store& store, std::string directoryFile,
                  std::function<void(int node)> openNode, QWidget* parent = nullptr);

  // Reads and shows the statement of a month.
  void showMonth(int year, int month);
  const billing::Statement& statement() const { return statement_; }
  // Writes the statement shown to a file; says in the dialog what was written or why not.
  void save(Format format, const std::string& path);

 private:
  void fillTable();
  void askAndSave(Format format);

  store::Store& store_;
  const std::string directoryFile_;
  std::function<void(int)> openNode_;
  billing::Statement statement_;
  QDateEdit* month_;
  QTableWidget* table_;
  QLabel* note_;
};

}  // namespace arcview
