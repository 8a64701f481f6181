#pragma once
// The fleet window: the table of nodes with their lamps on the left; on the right the selected
// node's daily consumption over a period (bars), the hourly readings of one day (lines) and
// the daily table, with the buttons for the period's reports, its CSV files and a call of the
// node now. What it shows comes from FleetModel; this file only draws it and takes the
// operator's choices.
//
// The window reads the database again every few seconds (one fleet query) and redraws only
// when something shown has changed, so a collector's stored call appears by itself. A call of
// the node runs arccollect as a child process: the window stays responsive and shows its
// progress and outcome.
#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

#include "apps/arcview/fleet_model.h"

class QChartView;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProcess;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QSplitter;
class QVBoxLayout;
class QTableView;
class QTableWidget;
class QTimer;

namespace platform {
class QtLoop;
}
namespace store {
class StoreRunner;
}

namespace arcview {

class FleetTableModel;
class StatementDialog;

struct ViewerSettings {
  std::string dataDir;  // the data folder, with its closing "/"
  std::string dbUrl;    // passed on to arccollect
  std::string collector;                   // the arccollect program
  std::vector<std::string> collectorArgs;  // the collector's settings for a call now
  int pollMs = 5000;    // how often the database is asked whether a call was stored
};

class ViewerWindow : public QMainWindow {
 public:
  ViewerWindow(store::Store& store, ViewerSettings settings);
  // The window of a database that could not be opened: the fleet empty, and in its place why
  // and what to do.
  ViewerWindow(ViewerSettings settings, const std::string& noDatabase);
  ~ViewerWindow() override;

  FleetModel& model() { return model_; }
  // Selects a node as a click on its row does (the filter may hide it: then nothing happens).
  void selectNode(int node);
  // Reads the database now, as the poll does.
  void refresh();
  bool collecting() const;

 private:
  ViewerWindow(store::Store* store, ViewerSettings settings);
  QWidget* buildFleetSide();
  QWidget* buildNodeSide();
  void resizeEvent(QResizeEvent* event) override;
  void arrangeNodeSide();
  void showPeriod();
  void showFleet(bool changed);
  void poll();
  void showNode();
  void showDailyChart();
  void showHourlyChart();
  void showDailyTable();
  void choosePeriod();
  void chooseDay(const store::Date& day);
  void writeReports(bool csv);
  void openStatement();
  void collectNow();
  void collectorFinished();
  void showCollectorProgress();
  void status(const QString& text);

  store::Store* store_;  // none: the database could not be opened
  ViewerSettings settings_;
  FleetModel model_;

  FleetTableModel* fleetModel_;
  QSortFilterProxyModel* fleetProxy_;
  QTableView* fleetTable_;
  QLineEdit* filter_;
  QLabel* summary_;
  QLabel* nodeTitle_;
  QDateEdit* from_;
  QDateEdit* to_;
  QPushButton* reportButton_;
  QPushButton* csvButton_;
  QPushButton* collectButton_;
  QChartView* dailyChart_;
  QChartView* hourlyChart_;
  QTableWidget* dailyTable_;
  QSplitter* lower_;         // the hourly chart and the daily table
  QVBoxLayout* nodeLayout_;
  bool arranged_ = false;
  QLabel* statusText_;
  QProgressBar* progress_;
  QTimer* poll_;
  StatementDialog* statementDialog_ = nullptr;  // made when first opened
  // The poll's fleet query runs on a connection of its own, away from the window's thread.
  std::unique_ptr<platform::QtLoop> pollLoop_;
  std::unique_ptr<store::StoreRunner> poller_;
  bool polling_ = false;  // a poll waits for the database
  QTimer* collectorTick_;
  QProcess* collector_ = nullptr;
  int collectingNode_ = 0;
  int collectorSeconds_ = 0;
};

}  // namespace arcview
