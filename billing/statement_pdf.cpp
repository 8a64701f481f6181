/*
 * Prints a month's statement as an A4 landscape PDF. WriteStatementPdf first splits the rows into
 * pages with Pages, so each footer can give the page count. Each page then gets a title, the
 * shaded column header and its rows, all drawn by PageWriter through one QPainter; the last page
 * also gets the total row. Rows with reasons take an extra line for them, and rows with reasons or
 * no data are shaded. The file is committed only after painting ends, and a failure to open or
 * commit throws std::runtime_error.
 */
#include "billing/statement_pdf.h"

#include <QFile>
#include <QFont>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QString>
#include <stdexcept>

namespace billing {
namespace {

// Page geometry in points (1/72 inch) inside the margins of an A4 landscape page.
constexpr double kMarginMm = 10;
// Heights in points; a row with reasons takes kRowHeight plus kDoubtHeight, 22 points.
constexpr double kTitleHeight = 40, kHeaderHeight = 30, kRowHeight = 12, kDoubtHeight = 10;
constexpr double kFooterHeight = 16;
// Widths of the first 15 columns of StatementColumns, summing to 754 points. That fits the 277 mm
// (about 785 points) of an A4 landscape page less two 10 mm margins. The 16th column, the reasons,
// is printed under its row instead.
constexpr double kColumnWidths[] = {28, 112, 56, 56, 56, 50, 56, 56, 50, 40, 40, 32, 30, 30, 62};
constexpr int kPrintedColumns = static_cast<int>(std::size(kColumnWidths));
// Indexed by month - 1, so the statement's month must be 1 to 12.
const char* const kMonthNames[] = {"январь", "февраль", "март",     "апрель",  "май",    "июнь",
                                   "июль",   "август",  "сентябрь", "октябрь", "ноябрь", "декабрь"};
const QColor kDoubtShade(255, 216, 168);
const QColor kHeaderShade(221, 228, 238);

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Must equal the height PageWriter::row computes from the joined reasons, or the page split would
// not match what is drawn.
double RowHeight(const StatementRow& row) {
  return kRowHeight + (row.doubts.empty() ? 0 : kDoubtHeight);
}

// The rows of each page, so that the footers can say how many pages there are.
std::vector<std::vector<const StatementRow*>> Pages(const Statement& s, double bodyHeight) {
  // Starts with one page, so a statement without rows still gets a page with title, header and
  // total.
  std::vector<std::vector<const StatementRow*>> pages(1);
  double used = 0;
  for (const StatementRow& row : s.rows) {
    // A row that does not fit starts a new page unless the current page is empty. A row taller
    // than the body therefore sits on a page of its own instead of leaving an empty page.
    if (used + RowHeight(row) > bodyHeight && !pages.back().empty()) {
      pages.emplace_back();
      used = 0;
    }
    pages.back().push_back(&row);
    used += RowHeight(row);
  }
  return pages;
}

// The statement's font at a size in points, which may have a fraction.
QFont PrintFont(double points, bool bold = false) {
  QFont font("DejaVu Sans");
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

class PageWriter {
 public:
  PageWriter(QPainter& painter, double width) : p_(painter), width_(width) {}

  void title(const Statement& s, const std::string& madeAt) {
    p_.setFont(PrintFont(13, true));
    p_.drawText(QRectF(0, 0, width_, 22), Qt::AlignLeft | Qt::AlignVCenter,
                QString("Ведомость за %1 %2 г.").arg(kMonthNames[s.month - 1]).arg(s.year));
    p_.setFont(PrintFont(8));
    p_.drawText(QRectF(0, 22, width_, 14), Qt::AlignLeft | Qt::AlignVCenter,
                "Составлена " + Q(madeAt) +
                    ". Объёмы - м³, наработка - ч. Строки с оттенком - данные под сомнением.");
  }

  void header(double y) {
    p_.fillRect(QRectF(0, y, width_, kHeaderHeight), kHeaderShade);
    p_.setFont(PrintFont(6, true));
    const auto& columns = StatementColumns();
    double x = 0;
    for (int c = 0; c < kPrintedColumns; ++c) {
      // Each header name wraps within its column, one point in from each side.
      p_.drawText(QRectF(x + 1, y, kColumnWidths[c] - 2, kHeaderHeight),
                  Qt::AlignCenter | Qt::TextWordWrap, Q(columns[c]));
      x += kColumnWidths[c];
    }
    p_.drawLine(QPointF(0, y + kHeaderHeight), QPointF(width_, y + kHeaderHeight));
  }

  // A row, shaded with its reasons under it when doubtful; returns the height used.
  double row(double y, const std::vector<std::string>& cells, bool doubtful,
             const std::string& doubts, bool bold) {
    const double height = kRowHeight + (doubts.empty() ? 0 : kDoubtHeight);
    if (doubtful) p_.fillRect(QRectF(0, y, width_, height), kDoubtShade);
    p_.setFont(PrintFont(6.5, bold));
    double x = 0;
    for (int c = 0; c < kPrintedColumns; ++c) {
      // The name, source and status columns are left-aligned text; the other columns hold numbers
      // and are right-aligned.
      const bool text = c == 1 || c == 2 || c == 14;
      // A cell wider than its column less 4 points of padding is cut with an ellipsis, measured
      // with the font just set.
      p_.drawText(QRectF(x + 2, y, kColumnWidths[c] - 4, kRowHeight),
                  (text ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter,
                  p_.fontMetrics().elidedText(Q(cells[c]), Qt::ElideRight,
                                              static_cast<int>(kColumnWidths[c] - 4)));
      x += kColumnWidths[c];
    }
    if (!doubts.empty()) {
      QFont italic = PrintFont(6);
      italic.setItalic(true);
      p_.setFont(italic);
      // The reasons line starts after the node column and overlaps the row's last point.
      p_.drawText(QRectF(kColumnWidths[0] + 2, y + kRowHeight - 1, width_, kDoubtHeight),
                  Qt::AlignLeft | Qt::AlignVCenter, "! " + Q(doubts));
    }
    // Draws a grey separator, then resets the pen to black for the next text.
    p_.setPen(QColor(200, 200, 200));
    p_.drawLine(QPointF(0, y + height), QPointF(width_, y + height));
    p_.setPen(Qt::black);
    return height;
  }

  void footer(double y, int page, int pages) {
    p_.setFont(PrintFont(7));
    p_.drawText(QRectF(0, y, width_, kFooterHeight), Qt::AlignRight | Qt::AlignVCenter,
                QString("Страница %1 из %2").arg(page).arg(pages));
  }

 private:
  QPainter& p_;
  double width_;
};

}  // namespace

void WriteStatementPdf(const Statement& statement, const std::string& madeAt,
                       const std::string& path) {
  // QSaveFile writes to a temporary file and replaces the path only on commit, so a failed write
  // leaves any earlier file as it was.
  QSaveFile file(Q(path));
  if (!file.open(QIODevice::WriteOnly))
    throw std::runtime_error("не создать файл " + path + ": " + file.errorString().toStdString());
  {
    // The writer and painter live in this block, so painting has ended and the PDF is complete
    // before commit.
    QPdfWriter writer(&file);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape,
                                     QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm),
                                     QPageLayout::Millimeter));
    // The month is zero-padded: March 2025 gives Ведомость 2025-03.
    writer.setTitle(QString("Ведомость %1-%2").arg(statement.year).arg(statement.month, 2, 10,
                                                                        QChar('0')));
    writer.setResolution(72);  // a device pixel is a point; the text stays vector text
    QPainter painter(&writer);
    const double width = writer.width(), height = writer.height();
    PageWriter page(painter, width);
    // The body leaves room for the title, header, footer and one plain row: the total printed at
    // the end of the last page.
    const double body = height - kTitleHeight - kHeaderHeight - kFooterHeight - kRowHeight;
    const auto pages = Pages(statement, body);
    for (std::size_t i = 0; i < pages.size(); ++i) {
      // The writer opens with its first page, so newPage is only called between pages.
      if (i > 0) writer.newPage();
      page.title(statement, madeAt);
      page.header(kTitleHeight);
      double y = kTitleHeight + kHeaderHeight;
      for (const StatementRow* row : pages[i]) {
        // A row with no data has no reasons but is still shaded.
        const bool doubtful = !row->doubts.empty() || row->status == Status::NoData;
        // Cell 15, the joined reasons, is not a printed column; it goes on the line under the row.
        y += page.row(y, StatementCells(*row, ','), doubtful, StatementCells(*row, ',')[15],
                      false);
      }
      // The total row, bold and unshaded, ends the last page in the space the body height kept for
      // it.
      if (i + 1 == pages.size()) page.row(y, TotalCells(statement, ','), false, "", true);
      page.footer(height - kFooterHeight, static_cast<int>(i) + 1, static_cast<int>(pages.size()));
    }
  }
  if (!file.commit())
    throw std::runtime_error("не записан файл " + path + ": " + file.errorString().toStdString());
}

}  // namespace billing
