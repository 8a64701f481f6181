/*
 * Shows one month's billing statement in a sortable table and saves it as a workbook, a PDF or
 * CSV. The month picker drives showMonth, which builds statement_ with billing::MakeStatement and
 * refills the table from it. The save buttons write that same statement_, so a file holds the
 * month on screen. A click on a row hands the row's node number to the openNode callback.
 */
#include "apps/arcview/statement_dialog.h"

#include <QDate>
#include <QDateEdit>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "apps/arccollect/statement_command.h"
#include "billing/statement_pdf.h"
#include "billing/statement_xlsx.h"
#include "platform/whole_files.h"

namespace arcview {
namespace {

const QColor kDoubtShade(255, 216, 168);
// These column indices sort as text; every other column sorts by the number read from its cell.
constexpr int kTextColumns[] = {1, 2, 14, 15};

// A cell that sorts by its number, not by its text.
class NumberItem : public QTableWidgetItem {
 public:
  // The sort value lives in Qt::UserRole. An item compared with this one that has no such value
  // counts as 0.
  NumberItem(const QString& text, double value) : QTableWidgetItem(text) {
    setData(Qt::UserRole, value);
    setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  bool operator<(const QTableWidgetItem& other) const override {
    return data(Qt::UserRole).toDouble() < other.data(Qt::UserRole).toDouble();
  }
};

bool IsText(int column) {
  return std::find(std::begin(kTextColumns), std::end(kTextColumns), column) !=
         std::end(kTextColumns);
}

// Empty cells sort first, as the smallest numbers.
QTableWidgetItem* CellItem(const std::string& text, int column) {
  const QString shown = QString::fromStdString(text);
  if (IsText(column)) return new QTableWidgetItem(shown);
  bool number = false;
  // Cells come with a comma as the decimal separator, so "12,5" reads as 12.5 after the swap. An
  // empty cell or other non-number gets -1e300.
  const double value = QString(shown).replace(',', '.').toDouble(&number);
  return new NumberItem(shown, number ? value : -1e300);
}

}  // namespace

StatementDialog::StatementDialog(store::Store& store, std::string directoryFile,
                                 std::function<void(int)> openNode, QWidget* parent)
    : QDialog(parent),
      store_(store),
      directoryFile_(std::move(directoryFile)),
      openNode_(std::move(openNode)) {
  setObjectName("statementDialog");
  setWindowTitle("Ведомость за месяц");
  resize(1200, 600);
  auto* layout = new QVBoxLayout(this);
  auto* controls = new QHBoxLayout;
  controls->addWidget(new QLabel("Месяц"));
  month_ = new QDateEdit;
  month_->setObjectName("statementMonth");
  month_->setDisplayFormat("MM.yyyy");
  controls->addWidget(month_);
  controls->addStretch(1);
  const auto button = [&](const char* name, const char* text, Format format) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    controls->addWidget(b);
    connect(b, &QPushButton::clicked, this, [this, format] { askAndSave(format); });
  };
  button("statementXlsx", "Сохранить в Excel", Format::Xlsx);
  button("statementPdf", "PDF", Format::Pdf);
  button("statementCsv", "CSV", Format::Csv);
  layout->addLayout(controls);

  table_ = new QTableWidget;
  table_->setObjectName("statementTable");
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->verticalHeader()->hide();
  table_->setSortingEnabled(true);
  // QTableWidget moves its items when it sorts, so the column-0 item of the clicked row belongs to
  // that row. Its Qt::UserRole holds the node number that fillTable stored there.
  connect(table_, &QTableWidget::cellClicked, this, [this](int row, int) {
    if (const QTableWidgetItem* node = table_->item(row, 0); node && openNode_)
      openNode_(node->data(Qt::UserRole).toInt());
  });
  layout->addWidget(table_);
  note_ = new QLabel;
  note_->setObjectName("statementNote");
  layout->addWidget(note_);

  // The month before the current one is shown first. Its date is set before dateChanged is
  // connected, so the constructor runs showMonth only once.
  const QDate last = QDate::currentDate().addMonths(-1);
  month_->setDate({last.year(), last.month(), 1});
  connect(month_, &QDateEdit::dateChanged, this,
          [this](const QDate& d) { showMonth(d.year(), d.month()); });
  showMonth(last.year(), last.month());
}

void StatementDialog::showMonth(int year, int month) {
  {
    // The picker is set with its signal blocked; otherwise setting it would call showMonth again
    // through dateChanged.
    const QSignalBlocker quiet(month_);
    month_->setDate({year, month, 1});
  }
  try {
    statement_ = billing::MakeStatement(store_, year, month, {},
                                        arccollect::StatementDirectory(directoryFile_, false));
    note_->setText(QString("Узлов: %1. Оттенком отмечены строки, числам которых нельзя верить без "
                           "проверки; причина - во всплывающей подсказке.")
                       .arg(statement_.rows.size()));
  } catch (const std::exception& e) {
    // A failed statement leaves an empty one for the same year and month. The table empties, the
    // note gives the reason, and file names still carry the month.
    statement_ = {year, month, {}, {0, 0}};
    note_->setText(QString::fromStdString(e.what()));
  }
  fillTable();
}

void StatementDialog::fillTable() {
  // Sorting stays off while filling, because with it on each setItem could reorder rows and later
  // cells of a row would land in another. Turning it on at the end sorts by the header's column.
  table_->setSortingEnabled(false);
  const auto& columns = billing::StatementColumns();
  table_->clear();
  table_->setColumnCount(static_cast<int>(columns.size()));
  QStringList headers;
  for (const std::string& c : columns) headers << QString::fromStdString(c);
  table_->setHorizontalHeaderLabels(headers);
  table_->setRowCount(static_cast<int>(statement_.rows.size()));
  for (int r = 0; r < static_cast<int>(statement_.rows.size()); ++r) {
    const billing::StatementRow& row = statement_.rows[r];
    const auto cells = billing::StatementCells(row, ',');
    const bool doubtful = !row.doubts.empty() || row.status == billing::Status::NoData;
    for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
      QTableWidgetItem* item = CellItem(cells[c], c);
      // Column 0 gets the node number as its sort value, in place of the parsed one, and
      // cellClicked reads it back.
      if (c == 0) item->setData(Qt::UserRole, row.node);
      if (doubtful) {
        item->setBackground(kDoubtShade);
        // Every cell of a doubtful row carries the row's last cell as its tooltip.
        item->setToolTip(QString::fromStdString(cells.back()));
      }
      table_->setItem(r, c, item);
    }
  }
  table_->resizeColumnsToContents();
  table_->setSortingEnabled(true);
}

void StatementDialog::save(Format format, const std::string& path) {
  try {
    switch (format) {
      case Format::Xlsx: billing::WriteStatementXlsx(statement_, path); break;
      case Format::Pdf:
        // The PDF is given the time of saving, as text.
        billing::WriteStatementPdf(
            statement_, QDateTime::currentDateTime().toString("dd.MM.yyyy HH:mm").toStdString(),
            path);
        break;
      case Format::Csv:
        platform::WriteWholeFiles({{path, billing::StatementCsv(statement_)}});
        break;
    }
    note_->setText("Записан файл " + QString::fromStdString(path));
  } catch (const std::exception& e) {
    note_->setText(QString::fromStdString(e.what()));
  }
}

void StatementDialog::askAndSave(Format format) {
  static const char* const kFilters[] = {"Книга Excel (*.xlsx)", "PDF (*.pdf)", "CSV (*.csv)"};
  static const char* const kSuffixes[] = {".xlsx", ".pdf", ".csv"};
  // The enum order Xlsx, Pdf, Csv gives indices 0, 1 and 2 into both arrays, so the arrays must
  // keep that order. Month 3 is padded to "03" in a name such as vedomost_<year>-03.xlsx.
  const int kind = static_cast<int>(format);
  const QString name = QString("vedomost_%1-%2%3")
                           .arg(statement_.year)
                           .arg(statement_.month, 2, 10, QChar('0'))
                           .arg(kSuffixes[kind]);
  const QString path = QFileDialog::getSaveFileName(this, "Сохранить ведомость", name,
                                                    kFilters[kind]);
  // An empty path means the file dialog was cancelled.
  if (!path.isEmpty()) save(format, path.toStdString());
}

}  // namespace arcview
