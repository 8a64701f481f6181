#pragma once
// Reports for any period from the database. The stored day slots of the period go into a
// record store at the places the meter keeps them in (a month's bank of the ring, the day's
// slot in it), so that the export writes byte for byte what one archive read of those days
// would have written while the meter held them. Days without a stored slot are left out, as
// the export leaves out slots without data.
#include <array>
#include <string>

#include "archive/record_store.h"
#include "export/export.h"
#include "store/store.h"

namespace store {

// What a period put into the record store.
struct PeriodRecords {
  int days = 0;        // day slots
  int monthSlots = 0;  // month slots
};

// Fills `records` with the node's day slots of [from, to] and, when asked, its month slots.
// Throws StoreError when the period is not one read of the meter: a day that is no calendar
// day, `to` before `from`, or two days of the period that the ring keeps in the same slot
// (the ring holds four months of 31 days, a month in bank (month - 1) mod 4).
PeriodRecords FillPeriod(Store& store, int node, const Date& from, const Date& to,
                         bool withMonths, archive::RecordStore& records);

// The numbers of the period's reports for its CSV files: the first increment of the days and
// of the hours counts from the reading the database holds before the period (the day before's
// 0:00, its 23:00), the first operating time increment from the day before's; without one
// it stays empty.
report::ArchiveSeries PeriodSeries(Store& store, int node, const Date& from,
                                   const archive::RecordStore& records,
                                   const report::ExportOptions& options);

// The nine report texts of the period, indexed by report::ReportFile: the hourly group, and
// the monthly group when asked (else its files' texts are empty, as after a read by interval).
// Throws StoreError when the period is refused or the node has no day stored in it.
std::array<std::string, report::kReportFileCount> PeriodReport(Store& store, int node,
                                                               const Date& from, const Date& to,
                                                               bool withMonths);

}  // namespace store
