/*
 * Builds the fleet window. On the left is the fleet table, a FleetTableModel behind a
 * QSortFilterProxyModel that sorts and filters it. On the right are the selected node's daily
 * chart, hourly chart and daily table, all drawn from the FleetModel model_ that holds the data. A
 * timer calls poll, which reads the fleet on a worker through its own read-only store and hands it
 * to model_.refresh; showFleet then redraws what changed. Choosing a node, a period or a day
 * changes model_ first and redraws the node side afterwards. A call now runs arccollect as a child
 * process whose last output line becomes the status text, followed by a refresh.
 */
#include "apps/arcview/viewer_window.h"

#include <QAbstractTableModel>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QDateEdit>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QSignalBlocker>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <memory>

#include "apps/arccollect/report_command.h"
#include "apps/arcview/collector_settings.h"
#include "apps/arcview/statement_dialog.h"
#include "gsm/node_directory.h"
#include "platform/errors.h"
#include "platform/qt/qt_loop.h"
#include "store/store_runner.h"

namespace arcview {
namespace {

// The look of the other windows: navy bold group titles, the lamps of the live monitor.
const QColor kTitleColor(0x00, 0x00, 0x80);
// Indexed by channel, 0 and 1, so a channel's bars, line and hourly axis share its colour.
const std::array<QColor, 2> kChannelColors = {QColor(0x2B, 0x57, 0x9A), QColor(0x1A, 0x9E, 0x8F)};
constexpr int kChartDaysLabelled = 10;  // at most so many dates under the bars: whole on a laptop
constexpr int kReadingTicks = 5;         // on a reading's axis: labels that fit beside the chart
constexpr double kThousandsFrom = 10000;  // a counter this large is charted in thousands of m³
constexpr int kChartLeastHeight = 160;   // three charts and the table high on a laptop's screen
constexpr int kStackedChartHeight = 240;  // the hourly chart's axes and legend above the table
constexpr int kSideBySideWidth = 1600;   // a window at least this wide sets the lower two apart
constexpr int kCollectorHangUpMs = 10000;  // arccollect hangs up within 7 s of a signal

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The width a column's caption takes in its header, with the header's margins.
int CaptionWidth(const QHeaderView& header, int column) {
  // The header's font gives the caption's width in pixels, and the style's header margin is added
  // on both sides.
  const QString caption = header.model()->headerData(column, Qt::Horizontal).toString();
  return header.fontMetrics().horizontalAdvance(caption) +
         2 * header.style()->pixelMetric(QStyle::PM_HeaderMargin);
}

QDate ToQDate(const store::Date& d) { return QDate(d.year, d.month, d.day); }
store::Date FromQDate(const QDate& d) { return {d.year(), d.month(), d.day()}; }

// Uses the local date and time to the second; the moment's UTC offset is not set here.
store::Moment Now() {
  const QDateTime now = QDateTime::currentDateTime();
  return {FromQDate(now.date()), now.time().hour(), now.time().minute(), now.time().second()};
}

QString Number(double value, int decimals = 3) { return QString::number(value, 'f', decimals); }

// A day's consumption; empty where a reading is missing.
QString Consumption(const std::optional<double>& value) { return value ? Number(*value) : QString(); }

QColor LampColor(Lamp lamp) {
  switch (lamp) {
    case Lamp::Green: return QColor(0x00, 0xC8, 0x00);
    case Lamp::Yellow: return QColor(0xF2, 0xC2, 0x00);
    case Lamp::Red: return QColor(0xE0, 0x00, 0x00);
  }
  return Qt::gray;
}

QString LampMeaning(Lamp lamp) {
  switch (lamp) {
    case Lamp::Green: return "опрошен за последние сутки";
    case Lamp::Yellow: return "давно не опрашивался";
    case Lamp::Red: return "последний опрос не удался";
  }
  return {};
}

// The lamp of a node with open findings: orange, apart from the call's lamps.
const QColor kFindingsColor(0xF0, 0x80, 0x00);

QPixmap LampPicture(const QColor& color) {
  // A 14-pixel transparent square holds an 11-pixel circle inset by 1.5, so the antialiased
  // outline stays inside the picture.
  QPixmap picture(14, 14);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QColor(0x40, 0x40, 0x40));
  painter.setBrush(color);
  painter.drawEllipse(QRectF(1.5, 1.5, 11, 11));
  return picture;
}

// A group with a navy bold title, as in the other windows, over content in the plain font.
QGroupBox* Group(const QString& title, QWidget* content) {
  auto* box = new QGroupBox(title);
  QFont bold = box->font();
  bold.setBold(true);
  box->setFont(bold);
  QPalette palette = box->palette();
  palette.setColor(QPalette::WindowText, kTitleColor);
  box->setPalette(palette);
  QFont plain = bold;
  plain.setBold(false);  // set, not inherited: the content keeps the plain weight
  content->setFont(plain);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(6, 8, 6, 6);
  layout->addWidget(content);
  return box;
}

QString LampDot(Lamp lamp) {
  // Rich text for the summary label: a dot in the lamp's colour.
  return QString("<span style=\"color:%1\">●</span>").arg(LampColor(lamp).name());
}

// Sorting keys: a missing moment sorts before every other.
double Key(const std::optional<store::Moment>& m) {
  // This is an order key, not a time count. Months below 13 and days below 32 keep every date
  // above all earlier ones. The last day of month m, (…+m)·32+31, is less than day 1 of month m+1,
  // (…+m)·32+33. A missing moment gets −∞.
  if (!m) return -std::numeric_limits<double>::infinity();
  return ((m->date.year * 13.0 + m->date.month) * 32 + m->date.day) * 86400.0 +
         m->hour * 3600.0 + m->minute * 60.0 + m->second;
}

// A new chart in the view, the old one deleted.
QChart* FreshChart(QChartView* view, const QString& title) {
  auto* chart = new QChart;
  chart->setTitle(title);
  QFont titleFont = chart->titleFont();
  titleFont.setBold(true);
  titleFont.setPixelSize(14);
  chart->setTitleFont(titleFont);
  chart->setTitleBrush(kTitleColor);
  chart->legend()->setAlignment(Qt::AlignBottom);
  chart->setMargins(QMargins(4, 4, 4, 4));
  // The view gives up its previous chart without deleting it, so it is deleted here after the
  // swap, taking its series and axes with it.
  QChart* old = view->chart();
  view->setChart(chart);
  delete old;
  return chart;
}

QValueAxis* ReadingAxis(const QString& title, double low, double high) {
  auto* axis = new QValueAxis;
  axis->setTitleText(title);
  // An empty range, where all values are equal, is widened by one: readings all of 5 give an axis
  // from 5 to 6.
  if (high <= low) high = low + 1;
  axis->setRange(low, high);
  axis->setTickCount(kReadingTicks);
  // applyNiceNumbers may move the range and the tick count, so the interval below is taken from
  // the axis afterwards.
  axis->applyNiceNumbers();
  // As few decimals as tell the ticks apart.
  const double interval = (axis->max() - axis->min()) / std::max(1, axis->tickCount() - 1);
  // Worked: an interval of 0.2 gives ceil(0.70) = 1 decimal, 0.002 gives 3, and 5 gives a negative
  // count clamped to 0.
  const int decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(interval))), 0, 4);
  axis->setLabelFormat(QString("%.%1f").arg(decimals));
  return axis;
}

}  // namespace

// The fleet as a table: lamp, number, name, last successful call, newest hour, last outcome,
// meter clock offset. Qt::UserRole gives the sorting key of a cell.
class FleetTableModel : public QAbstractTableModel {
 public:
  // The enum order is the table's column order; kColumns counts the columns and sizes the header
  // titles.
  enum Column { LampColumn, NodeColumn, NameColumn, LastOkColumn, NewestHourColumn,
                OutcomeColumn, ClockColumn, FindingsColumn, kColumns };

  explicit FleetTableModel(QObject* parent) : QAbstractTableModel(parent) {
    // lamps_ is indexed by the Lamp value: Green 0, Yellow 1, Red 2.
    for (Lamp lamp : {Lamp::Green, Lamp::Yellow, Lamp::Red})
      lamps_[static_cast<int>(lamp)] = LampPicture(LampColor(lamp));
    findingsLamp_ = LampPicture(kFindingsColor);
  }

  // Shows new rows; when they are the same nodes in the same order, the cells change in place
  // and the view keeps its selection.
  void show(const std::vector<FleetRow>& rows) {
    // When the nodes are the same and in the same order, the cells change in place and the view
    // keeps its selection and current row. Otherwise the model is reset, which clears the
    // selection, and showFleet selects the node again afterwards.
    const bool sameNodes = std::equal(
        rows.begin(), rows.end(), rows_.begin(), rows_.end(),
        [](const FleetRow& a, const FleetRow& b) { return a.status.node == b.status.node; });
    if (sameNodes) {
      rows_ = rows;
      // An empty list has no index to name, so no signal is sent.
      if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, kColumns - 1));
      return;
    }
    beginResetModel();
    rows_ = rows;
    endResetModel();
  }
  // Takes a source row; callers map a proxy index to the source first.
  int nodeAt(int row) const { return rows_[row].status.node; }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : kColumns;
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    static const char* const titles[kColumns] = {"", "№", "Узел учёта", "Последний опрос",
                                                  "Последний час", "Итог опроса", "Часы прибора",
                                                  "Сомн."};
    if (orientation != Qt::Horizontal) return {};
    // Only the findings column has a header tooltip.
    if (role == Qt::ToolTipRole && section == FindingsColumn)
      return QString("Находки: числа под сомнением за %1 дн.").arg(store::kOpenFindingDays);
    if (role != Qt::DisplayRole) return {};
    return QString(titles[section]);
  }

  QVariant data(const QModelIndex& index, int role) const override {
    const FleetRow& row = rows_[index.row()];
    switch (role) {
      case Qt::DisplayRole: return text(row, index.column());
      // The proxy sorts by this role, as set in buildFleetSide.
      case Qt::UserRole: return key(row, index.column());
      case Qt::DecorationRole:
        if (index.column() == LampColumn) return lamps_[static_cast<int>(row.lamp)];
        // The orange lamp is drawn only when the node has findings.
        if (index.column() == FindingsColumn && row.status.findings > 0) return findingsLamp_;
        return {};
      case Qt::ToolTipRole:
        if (index.column() == LampColumn) return LampMeaning(row.lamp);
        // The tooltip gives the full time with its offset, which the cell itself leaves out.
        if (index.column() == LastOkColumn) return Q(row.lastOk);
        if (index.column() == FindingsColumn && row.status.findings > 0)
          return QString("Находок за %1 дн.: %2 - числа под сомнением (ведомость за месяц, "
                         "представление findings)")
              .arg(store::kOpenFindingDays)
              .arg(row.status.findings);
        return {};
      case Qt::TextAlignmentRole:
        if (index.column() == NodeColumn || index.column() == ClockColumn ||
            index.column() == FindingsColumn)
          return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
      default: return {};
    }
  }

 private:
  static QVariant text(const FleetRow& row, int column) {
    switch (column) {
      case NodeColumn: return row.status.node;
      case NameColumn: return Q(row.status.name);
      case LastOkColumn: return Q(WithoutOffset(row.lastOk));
      case NewestHourColumn: return Q(row.newestHour);
      case OutcomeColumn: return Q(row.outcome);
      case ClockColumn: return Q(row.clockOffset);
      // Zero findings shows an empty cell.
      case FindingsColumn: return row.status.findings > 0 ? QVariant(row.status.findings) : QVariant();
      default: return {};
    }
  }
  // Red lamps sort first, then yellow: the nodes that need the operator.
  static QVariant key(const FleetRow& row, int column) {
    switch (column) {
      // Red is 0, yellow 1 and green 2, so ascending order lists red first.
      case LampColumn: return row.lamp == Lamp::Red ? 0 : row.lamp == Lamp::Yellow ? 1 : 2;
      case NodeColumn: return row.status.node;
      // Names are lower-cased so they sort without regard to case.
      case NameColumn: return Q(row.status.name).toLower();
      case LastOkColumn: return Key(row.status.lastOk);
      case NewestHourColumn: return Key(row.status.newestHour);
      case OutcomeColumn: return Q(row.outcome);
      case ClockColumn:
        // Sorts by the offset's size, so −5 s and +5 s sort together. A node without an offset
        // gets −1 and comes first.
        return row.status.clockOffsetSeconds ? std::abs(*row.status.clockOffsetSeconds) : -1;
      case FindingsColumn: return row.status.findings;
      default: return {};
    }
  }

  std::vector<FleetRow> rows_;
  std::array<QPixmap, 3> lamps_;
  QPixmap findingsLamp_;
};

ViewerWindow::ViewerWindow(store::Store& store, ViewerSettings settings)
    : ViewerWindow(&store, std::move(settings)) {
  // Only this constructor starts polling, and it reads the fleet at once. It selects the first
  // node of the model's row order through the table, which reads the node's days; with no nodes it
  // draws an empty node side.
  poll_->start(settings_.pollMs);
  refresh();
  if (!model_.rows().empty()) selectNode(model_.rows().front().status.node);
  else showNode();
}

ViewerWindow::ViewerWindow(ViewerSettings settings, const std::string& noDatabase)
    : ViewerWindow(nullptr, std::move(settings)) {
  // Without a database nothing is polled and the node side stays empty. The summary label is
  // reused for the reason, in red and wrapped.
  showNode();
  nodeTitle_->setText("Нет базы данных");
  summary_->setWordWrap(true);
  summary_->setStyleSheet("color: #b00000; font-weight: bold");
  summary_->setText(Q(noDatabase));
  status("База данных не открыта");
}

ViewerWindow::ViewerWindow(store::Store* store, ViewerSettings settings)
    : store_(store), settings_(std::move(settings)),
      model_(store ? FleetModel(*store) : FleetModel()) {
  setWindowTitle("Узлы учёта TM517");
  auto* split = new QSplitter(Qt::Horizontal);
  // The two sides create every widget the later steps use, from_ and to_ included, so they are
  // built first.
  split->addWidget(buildFleetSide());
  split->addWidget(buildNodeSide());
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);
  split->setSizes({670, 1050});
  auto* central = new QWidget;
  auto* margins = new QVBoxLayout(central);
  margins->setContentsMargins(6, 6, 6, 0);
  margins->addWidget(split);
  setCentralWidget(central);

  statusText_ = new QLabel;
  statusText_->setObjectName("statusText");
  progress_ = new QProgressBar;
  progress_->setRange(0, 0);  // a call's length is not known in advance
  progress_->setMaximumWidth(160);
  progress_->hide();
  statusBar()->addWidget(statusText_, 1);
  statusBar()->addPermanentWidget(progress_);
  // The start size is cut to the screen's available area.
  resize(QSize(1720, 940).boundedTo(screen()->availableSize()));

  // The default period is set before dateChanged is connected, and showPeriod blocks the signals
  // as well, so filling the pickers reads nothing.
  model_.setPeriod(LastDays(Now().date, kDefaultPeriodDays));
  showPeriod();
  connect(from_, &QDateEdit::dateChanged, this, [this] { choosePeriod(); });
  connect(to_, &QDateEdit::dateChanged, this, [this] { choosePeriod(); });

  // The timer is created here but started only by the store constructor, with settings_.pollMs.
  poll_ = new QTimer(this);
  connect(poll_, &QTimer::timeout, this, [this] { platform::RunHandler([this] { poll(); }); });
  collectorTick_ = new QTimer(this);
  // Counts the whole seconds of a running call for the status text.
  connect(collectorTick_, &QTimer::timeout, this, [this] {
    ++collectorSeconds_;
    showCollectorProgress();
  });
}

// A call still running when the window closes is ended as a signal ends arccollect: it hangs
// up and stores nothing of the call.
ViewerWindow::~ViewerWindow() {
  if (!collector_) return;
  // Disconnecting first keeps finished from reaching collectorFinished while the window is being
  // destroyed. After terminate the process gets kCollectorHangUpMs to end before it is killed, and
  // the last wait lets it end.
  collector_->disconnect(this);
  collector_->terminate();
  if (!collector_->waitForFinished(kCollectorHangUpMs)) collector_->kill();
  collector_->waitForFinished();
}

QWidget* ViewerWindow::buildFleetSide() {
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);

  filter_ = new QLineEdit;
  filter_->setObjectName("filter");
  filter_->setPlaceholderText("Поиск по названию узла");
  filter_->setClearButtonEnabled(true);
  auto* top = new QHBoxLayout;
  top->addWidget(filter_, 1);
  auto* statement = new QPushButton("Ведомость за месяц");
  statement->setObjectName("statementButton");
  // openStatement uses *store_, so the button works only with a database.
  statement->setEnabled(store_ != nullptr);
  connect(statement, &QPushButton::clicked, this, [this] { openStatement(); });
  top->addWidget(statement);
  layout->addLayout(top);

  fleetModel_ = new FleetTableModel(this);
  fleetProxy_ = new QSortFilterProxyModel(this);
  fleetProxy_->setSourceModel(fleetModel_);
  // Sorting uses the keys of Qt::UserRole, not the shown text.
  fleetProxy_->setSortRole(Qt::UserRole);
  fleetProxy_->setFilterKeyColumn(FleetTableModel::NameColumn);
  fleetProxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);
  // The filter matches the typed text anywhere in the name column, ignoring case.
  connect(filter_, &QLineEdit::textChanged, fleetProxy_,
          &QSortFilterProxyModel::setFilterFixedString);

  fleetTable_ = new QTableView;
  fleetTable_->setObjectName("fleet");
  fleetTable_->setModel(fleetProxy_);
  fleetTable_->setSortingEnabled(true);
  // Nodes are first listed by node number, ascending.
  fleetTable_->sortByColumn(FleetTableModel::NodeColumn, Qt::AscendingOrder);
  fleetTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
  fleetTable_->setSelectionMode(QAbstractItemView::SingleSelection);
  fleetTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  fleetTable_->setAlternatingRowColors(true);
  fleetTable_->setWordWrap(false);
  fleetTable_->verticalHeader()->hide();
  fleetTable_->verticalHeader()->setDefaultSectionSize(22);
  fleetTable_->horizontalHeader()->setStretchLastSection(true);
  fleetTable_->horizontalHeader()->setHighlightSections(false);
  fleetTable_->setColumnWidth(FleetTableModel::LampColumn, 26);
  fleetTable_->setColumnWidth(FleetTableModel::NodeColumn, 42);
  fleetTable_->setColumnWidth(FleetTableModel::NameColumn, 105);
  fleetTable_->setColumnWidth(FleetTableModel::LastOkColumn, 112);
  fleetTable_->setColumnWidth(FleetTableModel::NewestHourColumn, 112);
  fleetTable_->setColumnWidth(FleetTableModel::OutcomeColumn, 88);
  // The clock's offsets are short: its column is as wide as its caption.
  fleetTable_->setColumnWidth(FleetTableModel::ClockColumn,
                              CaptionWidth(*fleetTable_->horizontalHeader(),
                                           FleetTableModel::ClockColumn));
  fleetTable_->setColumnWidth(FleetTableModel::FindingsColumn, 50);
  connect(fleetTable_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (!current.isValid()) return;
            // The proxy row is mapped back to the model's row to find the node.
            const int node = fleetModel_->nodeAt(fleetProxy_->mapToSource(current).row());
            // Only a different node is read. selectNode sets the current row again after every
            // change of the fleet, and this test keeps that from reading the same node's days
            // twice.
            if (model_.selected() != node)
              platform::RunHandler([&] {
                model_.select(node);
                showNode();
              });
          });
  layout->addWidget(fleetTable_, 1);

  summary_ = new QLabel;
  summary_->setObjectName("summary");
  layout->addWidget(summary_);
  return Group("Узлы учёта", content);
}

QWidget* ViewerWindow::buildNodeSide() {
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);

  nodeTitle_ = new QLabel;
  nodeTitle_->setObjectName("nodeTitle");
  QFont big = nodeTitle_->font();
  big.setPixelSize(16);
  big.setBold(true);
  nodeTitle_->setFont(big);
  layout->addWidget(nodeTitle_);

  auto* controls = new QHBoxLayout;
  const auto datePicker = [](const char* name) {
    auto* edit = new QDateEdit;
    edit->setObjectName(name);
      edit->setDisplayFormat("dd.MM.yyyy");
    edit->setCalendarPopup(true);
    return edit;
  };
  const auto label = [](const char* text) {
    auto* l = new QLabel(text);
      return l;
  };
  from_ = datePicker("periodFrom");
  to_ = datePicker("periodTo");
  controls->addWidget(label("Период с"));
  controls->addWidget(from_);
  controls->addWidget(label("по"));
  controls->addWidget(to_);
  controls->addStretch(1);
  const auto button = [&](const char* name, const char* text) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
      b->setMinimumWidth(120);
    controls->addWidget(b);
    return b;
  };
  reportButton_ = button("reportButton", "Отчёт за период");
  csvButton_ = button("csvButton", "CSV");
  collectButton_ = button("collectButton", "Опросить сейчас");
  connect(reportButton_, &QPushButton::clicked, this, [this] { writeReports(false); });
  connect(csvButton_, &QPushButton::clicked, this, [this] { writeReports(true); });
  connect(collectButton_, &QPushButton::clicked, this, [this] { collectNow(); });
  layout->addLayout(controls);

  const auto chartView = [](const char* name) {
    auto* view = new QChartView;
    view->setObjectName(name);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumHeight(kChartLeastHeight);
    return view;
  };
  dailyChart_ = chartView("dailyChart");
  layout->addWidget(dailyChart_);

  lower_ = new QSplitter(Qt::Horizontal);
  hourlyChart_ = chartView("hourlyChart");
  lower_->addWidget(hourlyChart_);
  dailyTable_ = new QTableWidget;
  dailyTable_->setObjectName("dailyTable");
  dailyTable_->setColumnCount(7);
  dailyTable_->setHorizontalHeaderLabels({"Дата", "Расход 1\nм³", "Расход 2\nм³",
                                          "Счётчик 1\nм³", "Счётчик 2\nм³", "Наработка 1\nч",
                                          "Наработка 2\nч"});
  dailyTable_->verticalHeader()->hide();
  dailyTable_->verticalHeader()->setDefaultSectionSize(22);
  dailyTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  dailyTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
  dailyTable_->setSelectionMode(QAbstractItemView::SingleSelection);
  dailyTable_->setAlternatingRowColors(true);
  dailyTable_->horizontalHeader()->setStretchLastSection(true);
  // A click or the keyboard: the row that becomes current shows its hours.
  connect(dailyTable_, &QTableWidget::currentCellChanged, this, [this](int row, int) {
    // Table rows follow model_.days() one for one and the table does not sort, so the row index
    // names the day.
    if (row >= 0 && row < static_cast<int>(model_.days().size()))
      chooseDay(model_.days()[row].date);
  });
  lower_->addWidget(dailyTable_);
  layout->addWidget(lower_);
  nodeLayout_ = layout;
  // Sets the first arrangement before the window has its size.
  arrangeNodeSide();
  return Group("Узел учёта", content);
}

void ViewerWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  arrangeNodeSide();
}

// On a wide screen the hourly chart and the daily table stand side by side under the daily
// chart; on a laptop's they would leave each other too little width, and go one under the
// other, the two together twice as high as the daily chart.
void ViewerWindow::arrangeNodeSide() {
  const bool stacked = width() < kSideBySideWidth;
  const Qt::Orientation orientation = stacked ? Qt::Vertical : Qt::Horizontal;
  // The first call always arranges. Later calls arrange only when the width crosses
  // kSideBySideWidth, so splitter sizes the user dragged are kept while resizing within one
  // arrangement.
  if (arranged_ && lower_->orientation() == orientation) return;
  arranged_ = true;
  lower_->setOrientation(orientation);
  // When stacked, stretch 1 against 2 makes the lower pair twice the daily chart's height. Side by
  // side, the daily chart takes 3 parts to the lower pair's 2.
  nodeLayout_->setStretchFactor(dailyChart_, stacked ? 1 : 3);
  nodeLayout_->setStretchFactor(lower_, 2);
  hourlyChart_->setMinimumHeight(stacked ? kStackedChartHeight : kChartLeastHeight);
  // Start widths of the hourly chart and the daily table side by side.
  if (!stacked) lower_->setSizes({470, 580});
}

// The fleet query of the poll waits for the database on a thread of its own: a lock held by
// another session or a busy server never freezes the window. A poll still waiting skips the
// next one.
void ViewerWindow::poll() {
  // With no database address there is nothing to open on a worker, so the fleet is read at once
  // through model_'s store.
  if (settings_.dbUrl.empty()) return refresh();
  // While a poll is still waiting, this tick does nothing.
  if (polling_) return;
  if (!poller_) {
    // The loop and the worker are made on the first poll and kept. The worker opens its own
    // read-only store from the address, apart from the window's.
    pollLoop_ = std::make_unique<platform::QtLoop>();
    poller_ = store::RunOnWorker(*pollLoop_, [url = settings_.dbUrl] { return store::OpenStore(url, store::Access::ReadOnly); });
  }
  polling_ = true;
  // The vector is shared between the query and its completion, so the fleet the worker fills is
  // the one handed to model_.refresh.
  auto fleet = std::make_shared<std::vector<store::NodeStatus>>();
  poller_->post([fleet](store::Store& db) { *fleet = db.fleet(); },
                [this, fleet](const store::StoreError* failure) {
                  // Cleared before anything can throw, so a failed query does not stop later
                  // polls.
                  polling_ = false;
                  platform::RunHandler([&] {
                    // A failure is rethrown inside RunHandler, the same wrapper the window's other
                    // handlers run in.
                    if (failure) throw *failure;
                    showFleet(model_.refresh(Now(), std::move(*fleet)));
                  });
                });
}

void ViewerWindow::refresh() {
  // Reads the fleet through model_'s own store, on this thread.
  showFleet(model_.refresh(Now()));
}

void ViewerWindow::showPeriod() {
  // Both pickers are set with their signals blocked. Otherwise setting from_ would call
  // choosePeriod with the old to_ date and read a mixed period.
  const QSignalBlocker fromQuiet(from_), toQuiet(to_);
  from_->setDate(ToQDate(model_.period().from));
  to_->setDate(ToQDate(model_.period().to));
}

void ViewerWindow::showFleet(bool changed) {
  // The lamp counts are shown after every refresh, whether or not anything changed.
  const FleetSummary s = Summarize(model_.rows());
  summary_->setText(QString("Всего узлов: <b>%1</b> &nbsp; %2 за сутки: <b>%3</b> &nbsp; "
                            "%4 давно: <b>%5</b> &nbsp; %6 ошибка: <b>%7</b>")
                        .arg(model_.rows().size())
                        .arg(LampDot(Lamp::Green))
                        .arg(s.green)
                        .arg(LampDot(Lamp::Yellow))
                        .arg(s.yellow)
                        .arg(LampDot(Lamp::Red))
                        .arg(s.red));
  if (!changed) return;
  // A period that moved with the date goes into the pickers before the rows and the node side are
  // redrawn.
  showPeriod();
  fleetModel_->show(model_.rows());
  if (model_.selected()) {
    // A model reset clears the table's selection, so the node is selected again and its side
    // redrawn with the readings the refresh has read.
    selectNode(*model_.selected());
    showNode();
  }
}

void ViewerWindow::selectNode(int node) {
  // Searches the proxy's rows, so a node hidden by the filter is not found and nothing changes.
  // Setting the current row sends currentRowChanged, which selects the node in model_ when it
  // differs.
  for (int row = 0; row < fleetProxy_->rowCount(); ++row) {
    const QModelIndex index = fleetProxy_->index(row, FleetTableModel::NodeColumn);
    if (fleetModel_->nodeAt(fleetProxy_->mapToSource(index).row()) != node) continue;
    fleetTable_->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    fleetTable_->scrollTo(index);
    return;
  }
}

void ViewerWindow::showNode() {
  const FleetRow* row = model_.selected() ? model_.row(*model_.selected()) : nullptr;
  nodeTitle_->setText(row ? QString("№ %1  %2").arg(row->status.node).arg(Q(row->status.name))
                          : QString("Узел не выбран"));
  // Reports need a shown node with days in the period; a call needs a shown node and no call
  // running.
  for (QPushButton* b : {reportButton_, csvButton_}) b->setEnabled(row && !model_.days().empty());
  collectButton_->setEnabled(row && !collector_);
  showDailyChart();
  showHourlyChart();
  showDailyTable();
}

void ViewerWindow::showDailyChart() {
  const Period& period = model_.period();
  QChart* chart = FreshChart(dailyChart_, "Суточный расход");
  // An inclusive count: a one-day period gives 1, and a from date after the to date gives 0 or
  // less and an empty chart.
  const int count = DaysBetween(period.from, period.to) + 1;
  if (!model_.selected() || count <= 0) return;

  std::map<store::Date, const store::DayReading*> byDate;
  // Days are keyed by date, so a day without readings is a gap that the loop below fills.
  for (const store::DayReading& d : model_.days()) byDate[d.date] = &d;
  auto* series = new QBarSeries;
  double high = 0;
  for (int ch = 0; ch < 2; ++ch) {
    auto* set = new QBarSet(QString("Канал %1").arg(ch + 1));
    set->setColor(kChannelColors[ch]);
    set->setBorderColor(kChannelColors[ch].darker(130));
    set->setSelectedColor(kChannelColors[ch].lighter(160));  // a day not yet over
    for (int i = 0; i < count; ++i) {
      const auto it = byDate.find(AddDays(period.from, i));
      const store::DayReading* day = it == byDate.end() ? nullptr : it->second;
      // A missing day or a missing consumption is charted as a zero bar.
      const double value = day ? day->consumption[ch].value_or(0) : 0;
      set->append(value);
      // A selected bar is drawn in the lighter colour that marks a day not yet over.
      if (day && day->partial[ch]) set->selectBar(i);
      high = std::max(high, value);
    }
    // The bar index counts days from the period's start, copied into the handler.
    connect(set, &QBarSet::clicked, this,
            [this, from = period.from](int index) { chooseDay(AddDays(from, index)); });
    series->append(set);
  }
  series->setBarWidth(0.8);
  chart->addSeries(series);

  auto* dates = new QCategoryAxis;
  dates->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  dates->setStartValue(-0.5);
  // Bar i sits at i, so the range from −0.5 to count−0.5 centres every bar.
  dates->setRange(-0.5, count - 0.5);
  // Rounded up: 31 days give a step of 4 and eight labels, at days 0, 4, … 28; 10 days or fewer
  // label every day.
  const int step = (count + kChartDaysLabelled - 1) / kChartDaysLabelled;
  // Labels carry the year only when the period spans two years.
  const bool years = period.from.year != period.to.year;
  for (int i = 0; i < count; i += step) {
    const QDate day = ToQDate(AddDays(period.from, i));
    dates->append(day.toString(years ? "dd.MM.yy" : "dd.MM"), i);
  }
  dates->setGridLineVisible(false);
  chart->addAxis(dates, Qt::AlignBottom);
  series->attachAxis(dates);
  QValueAxis* volume = ReadingAxis("м³", 0, high);
  chart->addAxis(volume, Qt::AlignLeft);
  series->attachAxis(volume);
  // The title is replaced after the axes, leaving an empty chart that states its reason.
  if (model_.days().empty()) chart->setTitle("Суточный расход: нет данных за период");
}

void ViewerWindow::showHourlyChart() {
  const auto& day = model_.day();
  QChart* chart = FreshChart(
      hourlyChart_, day ? "Часовые показания за " + Q(DateText(*day)) : "Часовые показания");
  // With no hours the chart shows only its title.
  if (model_.hours().empty()) return;
  auto* hours = new QValueAxis;
  hours->setTitleText("Час");
  hours->setRange(0, 24);
  hours->setTickCount(7);  // every fourth hour
  hours->setLabelFormat("%d");
  chart->addAxis(hours, Qt::AlignBottom);
  for (int ch = 0; ch < 2; ++ch) {
    auto* line = new QLineSeries;
    line->setName(QString("Канал %1").arg(ch + 1));
    line->setColor(kChannelColors[ch]);
    line->setPointsVisible(true);
    // Each channel gets its own range and axis: left for channel 1, right for channel 2.
    double low = std::numeric_limits<double>::max(), high = std::numeric_limits<double>::lowest();
    for (const store::HourReading& h : model_.hours()) {
      low = std::min(low, h.reading[ch]);
      high = std::max(high, h.reading[ch]);
    }
    // A counter of six figures and more has labels too wide for a laptop's chart.
    const bool thousands = std::max(std::abs(low), std::abs(high)) >= kThousandsFrom;
    const double scale = thousands ? 1000 : 1;
    // The x value of each point is the reading's hour.
    for (const store::HourReading& h : model_.hours())
      line->append(h.time.hour, h.reading[ch] / scale);
    QPen pen = line->pen();
    pen.setWidth(2);
    line->setPen(pen);
    chart->addSeries(line);
    line->attachAxis(hours);
    QValueAxis* axis = ReadingAxis(thousands ? "тыс. м³" : "м³", low / scale, high / scale);
    axis->setLabelsColor(kChannelColors[ch]);
    axis->setTitleBrush(kChannelColors[ch]);
    chart->addAxis(axis, ch == 0 ? Qt::AlignLeft : Qt::AlignRight);
    line->attachAxis(axis);
  }
}

void ViewerWindow::showDailyTable() {
  const QSignalBlocker quiet(dailyTable_);  // filling it is no choice of a day
  const auto& days = model_.days();
  dailyTable_->setRowCount(static_cast<int>(days.size()));
  for (int row = 0; row < static_cast<int>(days.size()); ++row) {
    const store::DayReading& d = days[row];
    const QString cells[7] = {Q(DateText(d.date)),     Consumption(d.consumption[0]),
                              Consumption(d.consumption[1]), Number(d.reading[0]),
                              Number(d.reading[1]),    Number(d.hours[0], 2),
                              Number(d.hours[1], 2)};
    for (int column = 0; column < 7; ++column) {
      auto* item = new QTableWidgetItem(cells[column]);
      if (column > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      // Only the consumption columns, 1 and 2, mark a partial day, each by its own channel.
      if ((column == 1 || column == 2) && d.partial[column - 1]) {
        QFont italic = item->font();
        italic.setItalic(true);
        item->setFont(italic);
        item->setToolTip("Сутки ещё не кончились: расход к последнему прочитанному часу");
      }
      dailyTable_->setItem(row, column, item);
    }
    // The day of the hourly chart is selected; with the signals blocked this is no new choice of a
    // day.
    if (model_.day() == d.date) dailyTable_->selectRow(row);
  }
  dailyTable_->resizeColumnsToContents();  // once: fitted cell by cell, a month took 0.2 s
  dailyTable_->scrollTo(dailyTable_->currentIndex());  // the day of the hourly chart in sight
}

void ViewerWindow::openStatement() {
  // The dialog is made once, as a child of the window, and shown again later with the month it
  // had. Its row clicks select the node in the fleet table.
  if (!statementDialog_)
    statementDialog_ = new StatementDialog(
        *store_, settings_.dataDir + gsm::kNodeDirectoryFile,
        [this](int node) { selectNode(node); }, this);
  statementDialog_->show();
  statementDialog_->raise();
}

void ViewerWindow::choosePeriod() {
  platform::RunHandler([this] {
    // The period is taken as the pickers hold it; a from date after the to date is not refused
    // here.
    model_.setPeriod({FromQDate(from_->date()), FromQDate(to_->date())});
    showNode();
  });
}

void ViewerWindow::chooseDay(const store::Date& day) {
  platform::RunHandler([&] {
    // Only the hourly chart and the table change; the daily chart stays as it is.
    model_.setDay(day);
    showHourlyChart();
    showDailyTable();
  });
}

void ViewerWindow::writeReports(bool csv) {
  if (!model_.selected() || !store_) return;
  platform::RunHandler([&] {
    arccollect::PeriodReport request;
    request.node = *model_.selected();
    request.from = model_.period().from;
    request.to = model_.period().to;
    request.reports = !csv;
    request.csv = csv;
    const QString period = Q(DateText(request.from)) + "–" + Q(DateText(request.to));
    // A period that RingCollision reports a collision for is refused with its text before anything
    // is written.
    if (const auto collision = arccollect::RingCollision(request.from, request.to)) {
      status("Период " + period + ": " + Q(arccollect::PeriodTooLongText(*collision, DateText)));
      return;
    }
    const auto written = arccollect::WritePeriodReport(*store_, settings_.dataDir, request);
    // No value means the node has no data in the period, so no files were written.
    if (!written) {
      status("За период " + period + " нет данных узла: файлы не записаны");
      return;
    }
    status((csv ? "Файлы CSV за " : "Отчёты за ") + period + " записаны в " +
           Q(written->folder + (csv ? "csv/" : "")));
  });
}

void ViewerWindow::collectNow() {
  if (!model_.selected() || collector_) return;
  const auto& args = settings_.collectorArgs;
  // A call needs a modem, given by --modem or by ARCCOLLECT_OPTIONS in the settings file. Without
  // one the reason is stated and nothing starts.
  if (std::find(args.begin(), args.end(), "--modem") == args.end()) {
    status(QString("Опрос узла № %1 невозможен: не задан модем. Задайте его окну "
                   "(arcview --modem ПОРТ) или ночному сбору (ARCCOLLECT_OPTIONS=\"--modem "
                   "ПОРТ\" в %2)")
               .arg(*model_.selected())
               .arg(kCollectorSettingsFile));
    return;
  }
  // The node is kept apart from the selection, which may change while the call runs.
  collectingNode_ = *model_.selected();
  collectorSeconds_ = 0;
  QStringList command;
  for (const std::string& a : args) command << Q(a);
  // The window's folder, database and node come after the collector's own options.
  command << "--data-dir" << Q(settings_.dataDir) << "--db" << Q(settings_.dbUrl) << "--only"
          << QString::number(collectingNode_);
  collector_ = new QProcess(this);
  connect(collector_, &QProcess::finished, this, [this] { collectorFinished(); });
  connect(collector_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    // A process that fails to start sends no finished signal, so only that error ends the call
    // here; other errors are followed by finished.
    if (error == QProcess::FailedToStart) collectorFinished();
  });
  collector_->start(Q(settings_.collector), command);
  collectButton_->setEnabled(false);
  progress_->show();
  // Ticks once a second for the elapsed time.
  collectorTick_->start(1000);
  showCollectorProgress();
}

bool ViewerWindow::collecting() const { return collector_ != nullptr; }

void ViewerWindow::showCollectorProgress() {
  status(QString("Опрос узла № %1… %2 с").arg(collectingNode_).arg(collectorSeconds_));
}

// The collector prints one line per call: node, name, outcome, records, seconds, the failure's
// text.
void ViewerWindow::collectorFinished() {
  collectorTick_->stop();
  progress_->hide();
  // collector_ is cleared first, so collecting() is false and a new call may start. deleteLater
  // keeps the process readable until this handler returns.
  QProcess* process = std::exchange(collector_, nullptr);
  process->deleteLater();
  const QStringList lines = QString::fromUtf8(process->readAllStandardOutput())
                                .split('\n', Qt::SkipEmptyParts);
  QString outcome;
  if (!lines.isEmpty()) {
    // Only the last line counts. Its tab-separated fields are node, name, outcome, records,
    // seconds and an optional failure text; fewer than five fields count as no result.
    const QStringList fields = lines.back().split('\t');
    if (fields.size() >= 5) {
      const QString word = fields[2];
      QString said = word;
      // Each Outcome from 0 through DbError is tried. A word matching its OutcomeText is replaced
      // by the operator's words; an unknown word is shown as it came.
      for (int o = 0; o <= static_cast<int>(store::Outcome::DbError); ++o)
        if (word == store::OutcomeText(static_cast<store::Outcome>(o)))
          said = Q(OutcomeWords(static_cast<store::Outcome>(o)));
      outcome = QString("Опрос узла № %1: %2, записей %3, %4 с")
                    .arg(collectingNode_)
                    .arg(said, fields[3], fields[4]);
      if (fields.size() > 5 && !fields[5].isEmpty()) outcome += " (" + fields[5] + ")";
    }
  }
  if (outcome.isEmpty()) {
    // Without a result line, the reason is either the failure to start or the collector's error
    // output.
    const QString why = process->error() == QProcess::FailedToStart
                            ? "не удалось запустить " + Q(settings_.collector)
                            : QString::fromUtf8(process->readAllStandardError()).trimmed();
    outcome = QString("Опрос узла № %1 не выполнен: %2").arg(collectingNode_).arg(why);
  }
  status(outcome);
  // The refresh shows what the call stored and may redraw the node side.
  platform::RunHandler([this] { refresh(); });
  // The button is enabled again only while a node is still selected.
  collectButton_->setEnabled(model_.selected().has_value());
}

void ViewerWindow::status(const QString& text) { statusText_->setText(text); }

}  // namespace arcview
