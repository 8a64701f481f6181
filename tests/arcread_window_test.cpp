// arcread's window on the offscreen platform: every control with its caption, the hidden ones
// never shown, Start and Stop from the buttons, and a picture for people to look at.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QWidget>
#include <cstdlib>
#include <filesystem>

#include "apps/arcread/arcread_form.h"
#include "platform/qt/qt_app.h"
#include "platform/qt/qt_window.h"
#include "sim/line_sim.h"

using namespace platform;

namespace {

// One QApplication serves the whole process. It is created on first use and never deleted, and its
// argc and argv are static because Qt keeps referring to them for the life of the application.
QApplication& App() {
  static int argc = 1;
  static char name[] = "arcread_window_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    auto* a = new QApplication(argc, argv);
    PrepareWindowApplication(*a);
    return a;
  }();
  return *app;
}

// Buttons and labels give their text and combo boxes their current item. Anything else gives its
// "title" property, which is empty when the widget has none.
QString TextOf(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  return w->property("title").toString();
}

}  // namespace

TEST(ArcreadWindow, ShowsEveryControlAndRunsStartAndStop) {
  App();
  VirtualLoop loop;
  sim::SimulatedLine line(loop);
  // The data directory is kept under HOME and removed at the end of the test.
  const std::string dir = std::string(std::getenv("HOME")) + "/arcread_window_test/";
  arcread::TForm1 form(loop, line.factory(), dir);
  QtWindow window(form);
  window.show();
  // Events are processed so that show has taken effect before the visibility checks.
  QApplication::processEvents();

  EXPECT_EQ(window.widget().windowTitle().toStdString(), "VIVUVURUZA TM517 АРХИВ V2006.11.14");
  const std::pair<const char*, const char*> captions[] = {
      {"Button2", "Старт"}, {"Button3", "Стоп"}, {"GroupBox16", "Параметры связи"},
      {"Label3", "Скорость обмена :"}, {"Label4", "Адрес прибора :"}, {"Label2", "№ порта RS232:"},
      {"ComboBox10", "115200,N,8,1"}, {"ComboBox11", "0"}, {"ComboBox1", "1"},
      {"GroupBox3", "Время:"}, {"Button7", "Считать время прибора"},
      {"Button10", "Установить время ПК в прибор"}, {"GroupBox1", "Архив:"},
      {"Button11", "Считать архив в файл:"}, {"Label6", "Файл :"},
      {"GroupBox2", "Параметры GSM:"}, {"Label1", "Цикл+тел.GSM1+тел.GSM2+тел.GSM3"},
      {"Button5", "Записать"}, {"Button6", "Считать параметры GSM"},
      {"Button1", "Считать параметры прибора"}};
  for (const auto& [name, caption] : captions) {
    QWidget* w = window.widgetOf(*form.find(name));
    ASSERT_NE(w, nullptr) << name;
    EXPECT_TRUE(w->isVisible()) << name;
    EXPECT_EQ(TextOf(w).toStdString(), caption) << name;
  }
  // A hidden control passes if it has no widget at all or its widget is not visible. This is
  // checked before and after Start, because Start changes which controls are enabled.
  const auto hiddenOnesStayHidden = [&] {
    for (const char* name : {"Button9", "Button8", "Button4", "Button12", "Button13", "CheckBox4"}) {
      QWidget* w = window.widgetOf(*form.find(name));
      EXPECT_TRUE(w == nullptr || !w->isVisible()) << name;
    }
  };
  hiddenOnesStayHidden();

  auto* start = qobject_cast<QAbstractButton*>(window.widgetOf(*form.Button2));
  start->click();
  QApplication::processEvents();
  EXPECT_FALSE(start->isEnabled());
  EXPECT_TRUE(window.widgetOf(*form.Button3)->isEnabled());
  EXPECT_TRUE(window.widgetOf(*form.Button11)->isEnabled());
  EXPECT_FALSE(window.widgetOf(*form.ComboBox1)->isEnabled());
  hiddenOnesStayHidden();
  // Sample values fill the memo, the status bar, the clock label and the gauge, so the saved
  // picture shows them.
  form.Memo1->Lines.Add("                1-канал  2-канал");
  form.StatusBar1->Panels[0] = "Обмен с прибором завершен";
  form.Label70->Caption = "2009.08.15 14:05";
  form.Gauge1->Progress = 6400;
  QApplication::processEvents();
  std::filesystem::create_directories(TM_ARTIFACTS_DIR);
  EXPECT_TRUE(SaveWindowPicture(window, std::string(TM_ARTIFACTS_DIR) + "/arcread.png"));

  qobject_cast<QAbstractButton*>(window.widgetOf(*form.Button3))->click();
  // flush is called before the check so that Stop's new enable states have reached the widgets.
  window.flush();
  EXPECT_TRUE(start->isEnabled());
  std::filesystem::remove_all(dir);
}
