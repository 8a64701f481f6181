/*
 * Builds the extra export files in memory as whole files: CSV texts filtered by the groups that
 * ran, and PNG bar charts of the increments per channel. ChartFiles makes a daily and an hourly
 * chart for each of the two channels. Each Chart is a list of Bars labelled from packed clock
 * stamps; Draw renders it into a fixed-size image, which is encoded as PNG in memory. Folders are
 * created here, but the files are written by the caller.
 */
#include "apps/common/extra_exports.h"

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/data_dir.h"
#include "platform/errors.h"

namespace app {
namespace {

constexpr std::size_t kHoursCharted = 72;  // the hourly charts show the last three days read

struct Bar {
  QString label;
  double value;
  bool known;  // as in the graph files: no bar without a previous and a current reading
};

Bar BarOf(QString label, const report::SeriesRow& r, int channel) {
  // A zero previous or current reading counts as absent, so that bar is drawn with no height and
  // is left out of the scale.
  return {std::move(label), r.increment[channel],
          r.previous[channel] != 0 && r.reading[channel] != 0};
}

struct Chart {
  QString title, xAxis, yAxis;
  std::vector<Bar> bars;
};

// "15.08" for a day, "15.08 14:00" for an hour, from a packed clock value.
QString DayLabel(std::uint32_t stamp) {
  // The label is the day, then the month, from the stamp's decimal digits. For 8151400: 151400 /
  // 10000 gives 15 and 8151400 / 1000000 gives 8, so "15.08"; HourLabel takes 1400 / 100 and adds
  // " 14:00".
  return QString("%1.%2").arg(stamp % 1000000 / 10000, 2, 10, QChar('0'))
      .arg(stamp % 100000000 / 1000000, 2, 10, QChar('0'));
}
QString HourLabel(std::uint32_t stamp) {
  return DayLabel(stamp) + QString(" %1:00").arg(stamp % 10000 / 100, 2, 10, QChar('0'));
}

// A round step for about five ticks up to `top`.
double TickStep(double top) {
  // Top must be positive for the logarithm; Draw guarantees this. For top 37: raw is 7.4 and
  // magnitude 1, so 1, 2 and 5 are too small and the step is 10.
  const double raw = top / 5;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * magnitude) return m * magnitude;
  return 10 * magnitude;
}

QImage Draw(const Chart& chart) {
  constexpr int kWidth = 1000, kHeight = 500, kLeft = 90, kRight = 20, kTop = 40, kBottom = 100;
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QFont font("DejaVu Sans");
  font.setPixelSize(13);
  p.setFont(font);
  const QRect plot(kLeft, kTop, kWidth - kLeft - kRight, kHeight - kTop - kBottom);

  double top = 0;
  for (const auto& b : chart.bars)
    if (b.known) top = std::max(top, std::fabs(b.value));
  // If every bar is unknown or zero, the scale is 0 to 1 rather than dividing by zero.
  if (top <= 0) top = 1;
  const double step = TickStep(top);
  // Rounding top up to a whole number of steps puts the last grid line on the plot's top edge: 37
  // with step 10 becomes 40.
  top = std::ceil(top / step) * step;

  p.setPen(QColor(0xDD, 0xDD, 0xDD));
  // The half-step slack keeps floating-point error from dropping the last grid line at top.
  for (double v = 0; v <= top + step / 2; v += step) {
    const int y = plot.bottom() - static_cast<int>(v / top * plot.height());
    p.drawLine(plot.left(), y, plot.right(), y);
    p.setPen(Qt::black);
    p.drawText(QRect(0, y - 8, kLeft - 8, 16), Qt::AlignRight | Qt::AlignVCenter,
               QString::number(v, 'g', 6));
    p.setPen(QColor(0xDD, 0xDD, 0xDD));
  }

  const int n = static_cast<int>(chart.bars.size());
  // With no bars the slot is the whole width, which avoids a division by zero.
  const double slot = n > 0 ? static_cast<double>(plot.width()) / n : plot.width();
  // Labels stay about 70 pixels apart. With 72 bars on the 890-pixel plot, a slot is about 12.4
  // pixels, so every sixth bar gets a label.
  const int labelEvery = std::max(1, static_cast<int>(std::ceil(70.0 / slot)));
  for (int i = 0; i < n; ++i) {
    // The height uses the magnitude, so a negative increment rises like a positive one and differs
    // only in its red colour.
    const double h = chart.bars[i].known ? std::fabs(chart.bars[i].value) / top * plot.height() : 0;
    const QRectF bar(plot.left() + i * slot + slot * 0.15, plot.bottom() - h, slot * 0.7, h);
    p.fillRect(bar, chart.bars[i].value < 0 ? QColor(0xC0, 0x30, 0x30) : QColor(0x20, 0x50, 0xA0));
    if (i % labelEvery == 0) {
      p.setPen(Qt::black);
      p.save();
      p.translate(plot.left() + (i + 0.5) * slot, plot.bottom() + 6);
      p.rotate(45);
      p.drawText(0, 10, chart.bars[i].label);
      p.restore();
    }
  }
  p.setPen(Qt::black);
  p.drawRect(plot);
  QFont bold = font;
  bold.setBold(true);
  bold.setPixelSize(15);
  p.setFont(bold);
  p.drawText(QRect(0, 8, kWidth, 24), Qt::AlignCenter, chart.title);
  p.setFont(font);
  p.drawText(QRect(kLeft, kHeight - 22, plot.width(), 20), Qt::AlignCenter, chart.xAxis);
  p.save();
  p.translate(16, kTop + plot.height() / 2);
  p.rotate(-90);
  p.drawText(QRect(-plot.height() / 2, -10, plot.height(), 20), Qt::AlignCenter, chart.yAxis);
  p.restore();
  return image;
}

platform::WholeFile ChartFile(const Chart& chart, const std::string& path) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // A failed PNG encode becomes a FileError that names the path the file was meant for.
  if (!Draw(chart).save(&buffer, "PNG"))
    throw platform::FileError("Не удалось записать рисунок " + path);
  return {path, png.toStdString()};
}

Chart Daily(const std::vector<report::SeriesRow>& days, int channel) {
  Chart c{QString("Суточный расход, канал №%1").arg(channel + 1), "Дата", "Расход за сутки", {}};
  for (const auto& r : days) c.bars.push_back(BarOf(DayLabel(r.stamp), r, channel));
  return c;
}

Chart Hourly(const std::vector<report::SeriesRow>& hours, int channel) {
  Chart c{QString("Часовой расход за последние дни, канал №%1").arg(channel + 1),
          "Дата и час", "Расход за час", {}};
  // Only the last 72 hourly rows are charted; a shorter series is charted whole.
  const std::size_t first = hours.size() > kHoursCharted ? hours.size() - kHoursCharted : 0;
  for (std::size_t i = first; i < hours.size(); ++i)
    c.bars.push_back(BarOf(HourLabel(hours[i].stamp), hours[i], channel));
  return c;
}

}  // namespace

std::vector<platform::WholeFile> CsvFiles(const report::ArchiveSeries& series,
                                          const std::string& arcFolder, const std::string& stamp) {
  const std::string folder = arcFolder + "csv/";
  platform::MakeFolder(folder);
  const auto texts = report::CsvFiles(series);
  // Texts[i] pairs with kCsvSuffixes[i] and ran[i]. The first two texts depend on the hourly group
  // and the third on the monthly one.
  const bool ran[] = {series.hourly, series.hourly, series.monthly};
  std::vector<platform::WholeFile> files;
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (ran[i]) files.push_back({folder + stamp + report::kCsvSuffixes[i], texts[i]});
  return files;
}

std::vector<platform::WholeFile> ChartFiles(const report::ArchiveSeries& series,
                                            const std::string& dataDir, const std::string& stamp) {
  // Without the hourly group there are no charts, and the graf folder is not created.
  if (!series.hourly) return {};
  const std::string folder = dataDir + "arc/graf/";
  platform::MakeFolder(folder);
  std::vector<platform::WholeFile> files;
  for (int channel = 0; channel < 2; ++channel) {
    const std::string n = std::to_string(channel + 1);
    files.push_back(ChartFile(Daily(series.days, channel), folder + stamp + "_sut_" + n + ".png"));
    files.push_back(
        ChartFile(Hourly(series.hours, channel), folder + stamp + "_chas_" + n + ".png"));
  }
  return files;
}

}  // namespace app
