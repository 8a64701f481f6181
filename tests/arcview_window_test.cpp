// The fleet window offscreen, over the database of a simulated fleet: the rows and lamps, the
// filter and the sorting, the two charts and the daily table of a node, the period's reports,
// and the refresh when a collector stores a call. Pictures go to the artifacts folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QCategoryAxis>
#include <QLineSeries>
#include <QScrollBar>
#include <QValueAxis>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <libpq-fe.h>

#include "apps/arcview/statement_dialog.h"
#include "apps/arcview/viewer_window.h"
#include "arcview_fleet.h"
#include "platform/qt/qt_app.h"
#include "tests/e2e_support.h"
#include "tests/pg_server.h"

using namespace arcview;
using viewtest::FleetFolder;

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "arcview_window_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    auto* a = new QApplication(argc, argv);  // lives until the process ends
    platform::PrepareWindowApplication(*a);
    return a;
  }();
  return *app;
}

void SavePicture(QWidget& window, const std::string& name) {
  std::filesystem::create_directories(TM_ARTIFACTS_DIR);
  QApplication::processEvents();
  ASSERT_TRUE(window.grab().save(QString::fromStdString(std::string(TM_ARTIFACTS_DIR "/") + name)));
}

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    ViewerSettings settings;
    settings.dataDir = fleet.dataDir();
    settings.dbUrl = fleet.url();
    settings.collector = TM_BIN_DIR "/arccollect";
    settings.collectorArgs = {"--modem", "sim"};
    settings.pollMs = 50;
    windowDb = store::OpenStore(fleet.url());
    window = std::make_unique<ViewerWindow>(*windowDb, settings);
    window->resize(1720, 940);  // the offscreen screen is smaller than an operator's
    window->show();
    QApplication::processEvents();
  }

  template <class T>
  T* find(const char* name) {
    T* widget = window->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QAbstractItemModel& table() { return *find<QTableView>("fleet")->model(); }
  QString cell(int row, int column) { return table().index(row, column).data().toString(); }
  QColor lampAt(int row) {
    const QPixmap lamp = table().index(row, 0).data(Qt::DecorationRole).value<QPixmap>();
    return lamp.toImage().pixelColor(lamp.width() / 2, lamp.height() / 2);
  }
  int rowOf(int node) {
    for (int row = 0; row < table().rowCount(); ++row)
      if (cell(row, 1).toInt() == node) return row;
    return -1;
  }
  QChart& chart(const char* name) { return *find<QChartView>(name)->chart(); }

  FleetFolder fleet;
  std::unique_ptr<store::Store> windowDb;
  std::unique_ptr<ViewerWindow> window;
};

bool Greenish(const QColor& c) { return c.green() > 150 && c.red() < 100; }
bool Reddish(const QColor& c) { return c.red() > 150 && c.green() < 100; }
bool Yellowish(const QColor& c) { return c.red() > 150 && c.green() > 150 && c.blue() < 100; }

}  // namespace

TEST_F(ViewerTest, TheFleetShowsEveryNodeWithItsLampAndItsLastCall) {
  ASSERT_EQ(table().rowCount(), FleetFolder::kNodes);
  for (int node = 1; node <= FleetFolder::kNodes; ++node) {
    const int row = rowOf(node);
    ASSERT_GE(row, 0) << node;
    EXPECT_EQ(cell(row, 2).toStdString(), FleetFolder::NameOf(node));
    const QColor lamp = lampAt(row);
    if (node == FleetFolder::kBusy || node == FleetFolder::kSilent)
      EXPECT_TRUE(Reddish(lamp)) << node << " " << lamp.name().toStdString();
    else if (node == FleetFolder::kYellow)
      EXPECT_TRUE(Yellowish(lamp)) << node << " " << lamp.name().toStdString();
    else
      EXPECT_TRUE(Greenish(lamp)) << node << " " << lamp.name().toStdString();
  }
  const int busy = rowOf(FleetFolder::kBusy);
  EXPECT_EQ(cell(busy, 5), "занято");
  EXPECT_EQ(cell(busy, 6), "+35 с");
  EXPECT_EQ(cell(rowOf(FleetFolder::kSilent), 3), "—") << "never read";
  EXPECT_EQ(cell(rowOf(FleetFolder::kSilent), 5), "прибор молчит");
  const QString today = QDate::currentDate().toString("yyyy-MM-dd");
  EXPECT_EQ(cell(rowOf(1), 3), today + " 00:10") << "the PC's time, its offset in the tooltip";
  EXPECT_TRUE(table().index(rowOf(1), 3).data(Qt::ToolTipRole).toString().startsWith(today + " 00:10 "));
  EXPECT_EQ(cell(rowOf(1), 4), today + " 00:00") << "the meter's today has hour 0 only";
  const QString summary = find<QLabel>("summary")->text();
  EXPECT_TRUE(summary.contains("<b>8</b>") && summary.contains("<b>5</b>") &&
              summary.contains("<b>1</b>") && summary.contains("<b>2</b>"))
      << summary.toStdString();
  SavePicture(*window, "arcview.png");
}

TEST_F(ViewerTest, TheFleetFiltersByNameAndSortsTheNodesThatNeedTheOperatorFirst) {
  auto* filter = find<QLineEdit>("filter");
  filter->setText("цтп");  // lower case finds "ЦТП-12 ул. Ленина" and "ЦТП-7"
  ASSERT_EQ(table().rowCount(), 2);
  EXPECT_EQ(cell(0, 1).toInt(), 2);
  EXPECT_EQ(cell(1, 1).toInt(), 8);
  filter->setText("");
  ASSERT_EQ(table().rowCount(), FleetFolder::kNodes);

  find<QTableView>("fleet")->sortByColumn(0, Qt::AscendingOrder);
  EXPECT_TRUE(Reddish(lampAt(0)) && Reddish(lampAt(1)));
  EXPECT_TRUE(Yellowish(lampAt(2)));
  find<QTableView>("fleet")->sortByColumn(3, Qt::DescendingOrder);
  EXPECT_EQ(cell(FleetFolder::kNodes - 1, 1).toInt(), FleetFolder::kSilent)
      << "a node never read sorts last among the newest calls";
}

TEST_F(ViewerTest, ANodeShowsItsDailyBarsHourlyLinesAndTableOfTheLastMonth) {
  window->selectNode(2);
  QApplication::processEvents();
  EXPECT_EQ(find<QLabel>("nodeTitle")->text().toStdString(), "№ 2  " + FleetFolder::NameOf(2));

  const auto expectedDays = fleet.db().days(2, window->model().period().from,
                                            window->model().period().to);
  ASSERT_EQ(expectedDays.size(), 31u) << "forty days stored, the last 31 shown";
  const auto bars = chart("dailyChart").series();
  ASSERT_EQ(bars.size(), 1);
  const auto sets = static_cast<QBarSeries*>(bars[0])->barSets();
  ASSERT_EQ(sets.size(), 2);
  for (int ch = 0; ch < 2; ++ch) {
    ASSERT_EQ(sets[ch]->count(), 31);
    for (int i = 0; i < 31; ++i) EXPECT_DOUBLE_EQ(sets[ch]->at(i), expectedDays[i].consumption[ch].value_or(0));
  }
  EXPECT_GT(sets[0]->at(20), 0.0);

  // Today is read up to hour 0 only: yesterday, the newest whole day, is shown first.
  EXPECT_EQ(window->model().day(), expectedDays[29].date);
  const auto& chosen = expectedDays[27];
  const auto& table = *find<QTableWidget>("dailyTable");
  ASSERT_EQ(table.rowCount(), 31);
  EXPECT_EQ(table.item(27, 0)->text().toStdString(), DateText(chosen.date));
  EXPECT_EQ(table.item(27, 1)->text(), QString::number(*chosen.consumption[0], 'f', 3));
  find<QTableWidget>("dailyTable")->setCurrentCell(27, 0);  // as a click on the row does
  EXPECT_EQ(window->model().day(), chosen.date);
  const auto lines = chart("hourlyChart").series();
  ASSERT_EQ(lines.size(), 2);
  const auto hours = fleet.db().hours(2, chosen.date);
  ASSERT_EQ(hours.size(), 24u);
  for (int ch = 0; ch < 2; ++ch) {
    const auto points = static_cast<QLineSeries*>(lines[ch])->points();
    ASSERT_EQ(points.size(), 24);
    EXPECT_DOUBLE_EQ(points[23].x(), 23);
    const double scale = hours[23].reading[ch] >= 10000 ? 1000 : 1;  // large: in thousands
    EXPECT_DOUBLE_EQ(points[23].y(), hours[23].reading[ch] / scale);
  }
  EXPECT_TRUE(chart("hourlyChart").title().contains(QString::fromStdString(DateText(chosen.date))));
  SavePicture(*window, "arcview_node.png");
}

TEST_F(ViewerTest, TheKeyboardInTheDailyTableMovesTheHourlyChartToTheDayItSelects) {
  window->selectNode(2);
  const auto days = window->model().days();
  ASSERT_EQ(days.size(), 31u);
  auto* table = find<QTableWidget>("dailyTable");
  table->setFocus();
  ASSERT_EQ(window->model().day(), days[29].date);
  QTest::keyClick(table, Qt::Key_Up);
  EXPECT_EQ(window->model().day(), days[28].date);
  EXPECT_TRUE(chart("hourlyChart").title().contains(QString::fromStdString(DateText(days[28].date))));
  QTest::keyClick(table, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(window->model().day(), days[0].date);
  EXPECT_EQ(table->currentRow(), 0);
}

// A common laptop screen: every tick label whole, the counters in thousands, each table's
// columns within its width.
TEST_F(ViewerTest, At1366x768TheChartsAndTablesAreReadable) {
  window->resize(1366, 768);
  window->selectNode(2);
  QApplication::processEvents();
  SavePicture(*window, "arcview_1366x768.png");

  for (const char* name : {"fleet", "dailyTable"}) {
    auto* view = window->findChild<QAbstractItemView*>(name);
    ASSERT_NE(view, nullptr) << name;
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible()) << name << " is cut";
  }
  const QHeaderView* fleetHeader = find<QTableView>("fleet")->horizontalHeader();
  const int margins = 2 * fleetHeader->style()->pixelMetric(QStyle::PM_HeaderMargin);
  for (int column = 0; column < fleetHeader->count(); ++column) {
    const QString caption = fleetHeader->model()->headerData(column, Qt::Horizontal).toString();
    EXPECT_GE(fleetHeader->sectionSize(column),
              fleetHeader->fontMetrics().horizontalAdvance(caption) + margins)
        << caption.toStdString() << " is cut";
  }
  for (QAbstractAxis* axis : chart("hourlyChart").axes(Qt::Vertical)) {
    EXPECT_TRUE(axis->titleText().contains("тыс. м³")) << axis->titleText().toStdString();
    EXPECT_LE(static_cast<QValueAxis*>(axis)->tickCount(), 6);
  }
  EXPECT_LE(static_cast<QCategoryAxis*>(chart("dailyChart").axes(Qt::Horizontal)[0])->count(), 11);
}

TEST_F(ViewerTest, AShorterPeriodShowsItsDaysAndAnEmptyPeriodSaysSo) {
  window->selectNode(1);
  const QDate today = QDate::currentDate();
  find<QDateEdit>("periodFrom")->setDate(today.addDays(-6));
  QApplication::processEvents();
  EXPECT_EQ(static_cast<QBarSeries*>(chart("dailyChart").series()[0])->barSets()[0]->count(), 7);
  EXPECT_EQ(find<QTableWidget>("dailyTable")->rowCount(), 7);

  find<QDateEdit>("periodFrom")->setDate(today.addDays(-400));
  find<QDateEdit>("periodTo")->setDate(today.addDays(-300));
  QApplication::processEvents();
  EXPECT_EQ(find<QTableWidget>("dailyTable")->rowCount(), 0);
  EXPECT_TRUE(chart("dailyChart").title().contains("нет данных"));
  EXPECT_FALSE(find<QPushButton>("reportButton")->isEnabled());
  EXPECT_TRUE(chart("hourlyChart").series().isEmpty());
}

TEST_F(ViewerTest, TheReportButtonWritesThePeriodsReportsAndNamesTheFolder) {
  window->selectNode(4);
  const QDate today = QDate::currentDate();
  find<QDateEdit>("periodFrom")->setDate(today.addDays(-9));
  find<QDateEdit>("periodTo")->setDate(today.addDays(-1));
  find<QPushButton>("reportButton")->click();
  const std::string folder = fleet.dataDir() + "arc/4/";
  EXPECT_TRUE(find<QLabel>("statusText")->text().contains(QString::fromStdString(folder)))
      << find<QLabel>("statusText")->text().toStdString();
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) {
      ++files;
      EXPECT_GT(entry.file_size(), 0u) << entry.path();
    }
  EXPECT_EQ(files, 9);

  find<QPushButton>("csvButton")->click();
  EXPECT_TRUE(std::filesystem::exists(folder + "csv"));
  EXPECT_TRUE(find<QLabel>("statusText")->text().startsWith("Файлы CSV"));
}

TEST_F(ViewerTest, APeriodTooLongForTheMetersArchiveSaysTheLimitInTheWindowsDates) {
  window->selectNode(1);
  find<QDateEdit>("periodFrom")->setDate(QDate::currentDate().addDays(-200));
  find<QPushButton>("reportButton")->click();
  const QString said = find<QLabel>("statusText")->text();
  EXPECT_TRUE(said.contains(QRegularExpression(
      "период не длиннее 124 дней: день \\d\\d\\.\\d\\d\\.\\d{4} занимает в архиве прибора "
      "место дня \\d\\d\\.\\d\\d\\.\\d{4}$")))
      << said.toStdString();
  EXPECT_FALSE(std::filesystem::exists(fleet.dataDir() + "arc/1"));
}

TEST_F(ViewerTest, AStoredCallShowsByItselfAtTheNextPoll) {
  window->selectNode(FleetFolder::kYellow);
  const int row = rowOf(FleetFolder::kYellow);
  ASSERT_TRUE(Yellowish(lampAt(row)));
  const auto before = window->model().days().size();

  // The collector stores through its own connection, as another process would.
  fleet.storeOkCall(FleetFolder::kYellow, viewtest::DaysBack(0, 0, 30), 4);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Greenish(lampAt(rowOf(FleetFolder::kYellow))); }, 5000));
  EXPECT_EQ(cell(rowOf(FleetFolder::kYellow), 3),
            QDate::currentDate().toString("yyyy-MM-dd") + " 00:30");
  EXPECT_EQ(window->model().days().size(), before + 3) << "the three new days are charted";
}

TEST_F(ViewerTest, CallingANodeNowRunsTheCollectorWhileTheWindowGoesOnAndShowsTheNewCall) {
  fleet.writeDirectory();
  window->selectNode(FleetFolder::kYellow);
  auto* button = find<QPushButton>("collectButton");
  ASSERT_TRUE(button->isEnabled());
  button->click();
  ASSERT_TRUE(window->collecting());
  EXPECT_FALSE(button->isEnabled());
  EXPECT_TRUE(find<QLabel>("statusText")->text().startsWith("Опрос узла № 3"));

  // The window answers while the call runs: the operator may look at another node.
  window->selectNode(1);
  EXPECT_EQ(window->model().selected(), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->collecting(); }, 60000));

  const QString said = find<QLabel>("statusText")->text();
  EXPECT_TRUE(said.startsWith("Опрос узла № 3: успешно, записей ")) << said.toStdString();
  const int row = rowOf(FleetFolder::kYellow);
  EXPECT_TRUE(Greenish(lampAt(row)));
  EXPECT_TRUE(cell(row, 3).startsWith(QDate::currentDate().toString("yyyy-MM-dd")));
  EXPECT_EQ(cell(row, 5), "успешно");
  EXPECT_TRUE(button->isEnabled());
  SavePicture(*window, "arcview_called.png");
}

TEST_F(ViewerTest, CallingNowWithoutAModemSaysWhatToSetAndRunsNothing) {
  window.reset();
  ViewerSettings settings;
  settings.dataDir = fleet.dataDir();
  settings.dbUrl = fleet.url();
  settings.collector = TM_BIN_DIR "/arccollect";
  window = std::make_unique<ViewerWindow>(*windowDb, settings);  // no --modem, no nightly settings
  window->selectNode(1);
  find<QPushButton>("collectButton")->click();
  EXPECT_FALSE(window->collecting());
  const QString said = find<QLabel>("statusText")->text();
  EXPECT_TRUE(said.contains("arcview --modem ПОРТ") && said.contains("ARCCOLLECT_OPTIONS"))
      << said.toStdString();
}

TEST(ViewerWithoutDatabase, ShowsTheFleetEmptyWithTheReasonAndWhatToDo) {
  App();
  ViewerSettings settings;
  settings.dataDir = "/nowhere/";
  const std::string reason = "Здесь ещё нет собранных данных: нет базы /nowhere/tm517.sqlite";
  ViewerWindow window(settings, reason);
  window.resize(1366, 768);
  window.show();
  QApplication::processEvents();
  EXPECT_EQ(window.findChild<QTableView*>("fleet")->model()->rowCount(), 0);
  EXPECT_EQ(window.findChild<QLabel*>("summary")->text().toStdString(), reason);
  for (const char* button : {"reportButton", "csvButton", "collectButton"})
    EXPECT_FALSE(window.findChild<QPushButton*>(button)->isEnabled()) << button;
  SavePicture(window, "arcview_no_database.png");
}

TEST_F(ViewerTest, ACollectorThatCannotRunIsReportedAndTheButtonComesBack) {
  // No node directory in the data folder: arccollect refuses at once.
  window->selectNode(1);
  find<QPushButton>("collectButton")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->collecting(); }, 20000));
  const QString said = find<QLabel>("statusText")->text();
  EXPECT_TRUE(said.startsWith("Опрос узла № 1 не выполнен: arccollect: ")) << said.toStdString();
  EXPECT_TRUE(find<QPushButton>("collectButton")->isEnabled());
}

// Without a display (a start from cron or ssh) the reason goes to standard error alone, with
// exit status 2. The window only reads: a mistyped database or a folder without one is said,
// never created.
TEST(ArcviewProgram, WithoutADisplayBadOptionsADatabaseItCannotOpenAndTheMissingScreenAreSaid) {
  const std::string empty = std::filesystem::temp_directory_path() / "arcview-empty-XXXXXX";
  std::string folder = empty;
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const QString dir = QString::fromStdString(folder);
  const FleetFolder fleet;  // a database that opens
  struct Case {
    QStringList args;
    QString said;
  } cases[] = {
      {{"--bogus"}, "arcview: неизвестный параметр «--bogus» (справка: arcview --help)"},
      {{"--db"}, "arcview: у параметра --db нет значения (справка: arcview --help)"},
      {{"--db", "sqlite:" + dir + "/mistyped.sqlite"},
       "arcview: База данных sqlite:" + dir + "/mistyped.sqlite: файл не найден"},
      {{"--data-dir=" + dir}, "arcview: Здесь ещё нет собранных данных: нет базы " + dir +
                                  "/tm517.sqlite. Соберите их: arccollect --data-dir " + dir +
                                  "/ --modem ПОРТ"},
      {{"--db", "postgresql://op:secret@127.0.0.1:1/tm517"}, "postgresql://op:***@127.0.0.1:1"},
      {{"--db", QString::fromStdString(fleet.url())}, "arcview: нет экрана для окна: не задан DISPLAY"},
  };
  for (const Case& c : cases) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");  // a window could not open: it must not get that far
    program.setProcessEnvironment(env);
    program.start(TM_BIN_DIR "/arcview", c.args);
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 2) << c.args.join(' ').toStdString();
    const QString err = QString::fromUtf8(program.readAllStandardError());
    EXPECT_TRUE(err.contains(c.said)) << err.toStdString();
    if (!c.args.join(' ').contains("postgresql")) {  // the server's own text may take two
      EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
    }
    EXPECT_FALSE(err.contains("secret")) << err.toStdString();
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "nothing created in " << folder;
  std::filesystem::remove_all(folder);
}

TEST_F(ViewerTest, ClosingTheWindowDuringACallEndsTheCollectorWhichStoresNothing) {
  fleet.writeDirectory();
  window->selectNode(FleetFolder::kYellow);
  find<QPushButton>("collectButton")->click();
  ASSERT_TRUE(window->collecting());
  QTest::qWait(300);  // the collector is under way: a call takes more than a second
  QElapsedTimer closing;
  closing.start();
  window.reset();
  EXPECT_LT(closing.elapsed(), 10000) << "the collector ended on the signal, not killed";
  const auto rows = fleet.db().fleet();
  const auto yellow = std::find_if(rows.begin(), rows.end(),
                                   [](const auto& r) { return r.node == FleetFolder::kYellow; });
  ASSERT_NE(yellow, rows.end());
  ASSERT_TRUE(yellow->lastOk);
  EXPECT_EQ(yellow->lastOk->date, viewtest::DaysBack(3, 0, 10).date) << "no new call stored";
}

// The poll's query used to run on the window's thread: a table lock of another session froze
// the window for as long as it lasted.
TEST(ViewerPoll, ALockOfAnotherSessionNeverFreezesTheWindow) {
  App();
  const std::string url = pgtest::SharedPgServer().newDatabase();
  auto db = store::OpenStore(url);
  ViewerSettings settings;
  settings.dataDir = e2e::TempDir("arcview_poll");
  settings.dbUrl = url;
  settings.pollMs = 50;
  ViewerWindow window(*db, settings);
  window.show();
  QApplication::processEvents();

  PGconn* other = PQconnectdb(url.c_str());
  ASSERT_EQ(PQstatus(other), CONNECTION_OK);
  for (const char* sql : {"BEGIN", "LOCK TABLE call_log IN ACCESS EXCLUSIVE MODE"})
    PQclear(PQexec(other, sql));
  // For 3 s of lock, the window's events are handled every few milliseconds.
  QElapsedTimer clock, sinceLast;
  clock.start();
  sinceLast.start();
  qint64 longestGap = 0;
  while (clock.elapsed() < 3000) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    longestGap = std::max(longestGap, sinceLast.restart());
  }
  PQclear(PQexec(other, "ROLLBACK"));
  PQfinish(other);
  EXPECT_LT(longestGap, 500);
  std::filesystem::remove_all(settings.dataDir);
}

TEST_F(ViewerTest, TheMonthsStatementOpensAsATableThatLeadsToItsNodesAndSavesItsFiles) {
  find<QPushButton>("statementButton")->click();
  QApplication::processEvents();
  auto* dialog = find<StatementDialog>("statementDialog");
  ASSERT_NE(dialog, nullptr);
  const QDate month = QDate::currentDate();
  dialog->showMonth(month.year(), month.month());
  const auto expected = billing::MakeStatement(*windowDb, month.year(), month.month(), {});
  auto& table = *dialog->findChild<QTableWidget*>("statementTable");
  ASSERT_EQ(table.rowCount(), FleetFolder::kNodes);
  ASSERT_EQ(table.rowCount(), static_cast<int>(expected.rows.size()));

  // Sorted by the first volume, the largest last; a doubtful row is shaded with its reasons.
  table.sortByColumn(billing::kVolumeColumns[0], Qt::AscendingOrder);
  double previous = -1e300;
  for (int row = 0; row < table.rowCount(); ++row) {
    const double value = table.item(row, billing::kVolumeColumns[0])->data(Qt::UserRole).toDouble();
    EXPECT_LE(previous, value) << row;
    previous = value;
    const int node = table.item(row, 0)->data(Qt::UserRole).toInt();
    const auto& r = *std::find_if(expected.rows.begin(), expected.rows.end(),
                                  [&](const auto& e) { return e.node == node; });
    const bool doubtful = !r.doubts.empty() || r.status == billing::Status::NoData;
    EXPECT_EQ(table.item(row, 14)->background().color() != QColor(), doubtful) << node;
  }
  const int row = table.rowCount() - 1;
  const int node = table.item(row, 0)->data(Qt::UserRole).toInt();
  emit table.cellClicked(row, 1);
  EXPECT_EQ(window->model().selected(), node);

  const std::string csv = fleet.dataDir() + "statement.csv";
  dialog->save(StatementDialog::Format::Csv, csv);
  EXPECT_EQ(e2e::ReadFile(csv), billing::StatementCsv(expected));
  const std::string xlsx = fleet.dataDir() + "statement.xlsx";
  dialog->save(StatementDialog::Format::Xlsx, xlsx);
  EXPECT_EQ(e2e::ReadFile(xlsx).substr(0, 2), "PK");
  EXPECT_TRUE(dialog->findChild<QLabel*>("statementNote")->text().contains("statement.xlsx"));
}

TEST_F(ViewerTest, TheFleetCountsEachNodesOpenFindingsWithALampOfTheirOwn) {
  constexpr int kFindingsColumn = 7;
  EXPECT_TRUE(table().headerData(kFindingsColumn, Qt::Horizontal, Qt::ToolTipRole)
                  .toString()
                  .startsWith("Находки"));
  const auto fleetRows = fleet.db().fleet();
  int nodesWithFindings = 0;
  for (const store::NodeStatus& node : fleetRows) {
    const int row = rowOf(node.node);
    ASSERT_GE(row, 0);
    const QModelIndex cellIndex = table().index(row, kFindingsColumn);
    EXPECT_EQ(cellIndex.data(Qt::UserRole).toInt(), node.findings) << node.node;
    EXPECT_EQ(cellIndex.data(Qt::DecorationRole).isNull(), node.findings == 0) << node.node;
    nodesWithFindings += node.findings > 0;
  }
  // A node never answered has been without an ok call for more than two days.
  EXPECT_GE(fleetRows.at(FleetFolder::kSilent - 1).findings, 1);
  EXPECT_GT(nodesWithFindings, 0);
}
