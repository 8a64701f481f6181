/*
 * Builds the archive reader's window in code, lays it out from WindowTraits and wires its buttons,
 * timers and serial-port events to handlers. Start checks the file stamp and report paths, then
 * opens the port. The other buttons start engine operations, and Stop closes the port. The engine
 * fills the shared store, and the follow-up registered for each operation clicks a hidden button
 * that shows the clock, lists the parameters or writes the archive reports from that store.
 * Controls are created during member initialization, because the engine takes them; layout and
 * handler wiring follow in the constructor body.
 */
#include "archive/archive_window.h"

#include <exception>
#include <iterator>

#include "archive/device_clock.h"
#include "archive/parameter_sheet.h"
#include "link/frames.h"
#include "platform/clock.h"
#include "platform/data_dir.h"
#include "platform/errors.h"
#include "platform/network_port.h"

namespace archive {

using namespace platform;

// Each item is speed, parity, data bits and stop bits, passed unchanged to MSComm1.Settings when
// the port opens.
const std::vector<std::string> kLineSettingsItems = {
    "600,N,8,1",   "1200,N,8,1",  "2400,N,8,1",  "4800,N,8,1", "9600,N,8,1",
    "19200,N,8,1", "38400,N,8,1", "57600,N,8,1", "115200,N,8,1"};

// 256 items, "0" to "255", matching the & 0xFF applied to the address before a request is sent.
std::vector<std::string> AddressItems() {
  std::vector<std::string> items;
  for (int a = 0; a <= 255; ++a) items.push_back(std::to_string(a));
  return items;
}

namespace {

// The panel fills the window minus this height, and the status bar takes the strip at the bottom.
constexpr int kStatusBarHeight = 22;
Font GroupFont() { return {"Arial", 13, colors::Navy, true}; }

Font ButtonFont() { return {"Arial", 13, colors::Navy}; }

void CheckAddress(const std::string& text) {
  try {
    ParseInteger(text);
  } catch (const ConversionError& e) {
    // The message is prefixed with the field's caption, so the user sees which input was not a
    // number.
    throw ConversionError(std::string("Адрес прибора: ") + e.what());
  }
}

}  // namespace

ArchiveWindow::ArchiveWindow(const WindowTraits& traits, EventLoop& loop_,
                             DeviceFactory ports, std::string dataDir)
    : Form(traits.caption, traits.width, traits.height),
      loop(loop_),
      Timer1(loop_, 1000, false),
      Timer2(loop_, 500, false),
      MSComm1(std::move(ports)),
      // The controls exist before the engine that reports through them.
      engine(*traits.rules, loop_, MSComm1, store, BuildControls(traits)),
      traits_(traits),
      dataDir_(std::move(dataDir)) {
  // BuildControls reads the traits parameter, while LayOutSharedGroups reads traits_. So the
  // layout runs here, once every member is initialized.
  LayOutSharedGroups();
  ConnectHandlers();
}

ArchiveWindow::~ArchiveWindow() = default;

// Group positions are left to LayOutSharedGroups. The hidden buttons are never shown; the engine's
// follow-ups click them to show results. The returned view hands the engine the four controls it
// reports through.
EngineView ArchiveWindow::BuildControls(const WindowTraits& traits) {
  Panel1 = add<Panel>("Panel1", nullptr);
  Panel1->bevel = Panel::Bevel::RaisedLowered;
  Panel1->SetBounds(0, 0, traits.width, traits.height - kStatusBarHeight);
  auto* silver = add<Shape>("Shape1", Panel1);
  silver->Brush = colors::Silver;
  silver->Pen = colors::Silver;
  silver->SetBounds(2, 2, traits.width - 4, traits.height - kStatusBarHeight - 4);
  const WindowLayout& l = traits.layout;
  // The shadows are added before the groups, so they lie beneath them, each shifted 4 px right and
  // down.
  for (const Rect& r : {l.link, l.time, l.archive, l.gsm, l.memo}) AddShadow(r);

  Button2 = add<Button>("Button2", Panel1);
  Button2->Caption = "Старт";
  Button3 = add<Button>("Button3", Panel1);
  Button3->Caption = "Стоп";
  Button3->Enabled = false;
  for (auto* b : {Button2, Button3}) {
    b->Font = ButtonFont();
    b->Font.bold = true;
    b->Font.pixels = 16;
  }

  GroupBox16 = add<GroupBox>("GroupBox16", Panel1);
  GroupBox16->Caption = "Параметры связи";
  Label3 = add<Label>("Label3", GroupBox16);
  Label3->Caption = "Скорость обмена :";
  ComboBox10 = add<ComboBox>("ComboBox10", GroupBox16);
  ComboBox10->Items = kLineSettingsItems;
  ComboBox10->Text = "115200,N,8,1";
  Label4 = add<Label>("Label4", GroupBox16);
  Label4->Caption = "Адрес прибора :";
  ComboBox11 = add<ComboBox>("ComboBox11", GroupBox16);
  ComboBox11->Items = AddressItems();
  ComboBox11->Text = "0";
  Label2 = add<Label>("Label2", GroupBox16);
  Label2->Caption = "№ порта RS232:";
  ComboBox1 = add<ComboBox>("ComboBox1", GroupBox16);
  ComboBox1->Items = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
  ComboBox1->Text = "1";
  for (auto* c : {ComboBox10, ComboBox11, ComboBox1}) c->SetOwnColor(colors::Info);

  GroupBox3 = add<GroupBox>("GroupBox3", Panel1);
  GroupBox3->Caption = "Время:";
  Button7 = add<Button>("Button7", GroupBox3);
  Button7->Caption = "Считать время прибора";
  Button10 = add<Button>("Button10", GroupBox3);
  Button10->Caption = "Установить время ПК в прибор";
  Label70 = add<Label>("Label70", GroupBox3);
  Label70->Font = {"Arial", 16, colors::Red, true};
  Label70->SetOwnColor(colors::Maroon);
  Label70->Transparent = false;

  GroupBox1 = add<GroupBox>("GroupBox1", Panel1);
  GroupBox1->Caption = "Архив:";
  Gauge1 = add<Gauge>("Gauge1", GroupBox1);
  Gauge1->MaxValue = 12800;
  Label6 = add<Label>("Label6", GroupBox1);
  Label6->Caption = "Файл :";
  Edit2 = add<Edit>("Edit2", GroupBox1);
  Edit2->Text = "12_01_2006_20:16";
  Button11 = add<Button>("Button11", GroupBox1);

  GroupBox2 = add<GroupBox>("GroupBox2", Panel1);
  GroupBox2->Caption = traits.gsmGroupCaption;
  Label1 = add<Label>("Label1", GroupBox2);
  Label1->Caption = traits.gsmLabelCaption;
  Label1->Font.color = colors::Gray;
  Edit1 = add<Edit>("Edit1", GroupBox2);
  Button5 = add<Button>("Button5", GroupBox2);
  Button5->Font = {"Arial", 13, colors::Maroon, false, false, true};
  Button6 = add<Button>("Button6", GroupBox2);

  Button1 = add<Button>("Button1", Panel1);
  Button1->Caption = "Считать параметры прибора";
  Memo1 = add<Memo>("Memo1", Panel1);
  Memo1->Font = {"Courier New", 11};
  Memo1->SetOwnColor(colors::White);

  for (auto* g : {GroupBox16, GroupBox3, GroupBox1, GroupBox2}) {
    g->Font = GroupFont();
    g->SetOwnColor(colors::Silver);
  }
  // Every operation button starts disabled until a Start. Button5 keeps the maroon underlined font
  // set above.
  for (auto* b : {Button7, Button10, Button5, Button6, Button1, Button11}) {
    if (b != Button5) b->Font = ButtonFont();
    b->Enabled = false;
  }
  Button10->Font.underline = true;

  StatusBar1 = add<StatusBar>("StatusBar1", nullptr);
  StatusBar1->SetBounds(0, traits.height - kStatusBarHeight, traits.width, kStatusBarHeight);
  StatusBar1->PanelWidths = {200, 150};
  StatusBar1->Panels[0] = "Статус связи";

  const auto hidden = [this](const char* name, const char* caption) {
    auto* b = add<Button>(name, Panel1);
    b->Caption = caption;
    b->Visible = false;
    return b;
  };
  Button9 = hidden("Button9", "Режим пульта");
  Button8 = hidden("Button8", "Показать время");
  Button4 = hidden("Button4", "Button4");
  Button12 = hidden("Button12", "Архив в файл");
  Button13 = hidden("Button13", "Button13");
  CheckBox4 = add<CheckBox>("CheckBox4", Panel1);
  CheckBox4->Caption = "4";
  CheckBox4->Visible = false;
  return EngineView{CheckBox4, ComboBox11, StatusBar1, Gauge1};
}

void ArchiveWindow::AddShadow(const Rect& r) {
  // The name carries the current control count, so each shadow's name differs from the others.
  auto* s = add<Shape>("Shadow" + std::to_string(controls().size()), Panel1);
  s->Brush = colors::Black;
  s->Pen = colors::Gray;
  s->SetBounds(r.left + 4, r.top + 4, r.width, r.height);
}

void ArchiveWindow::LayOutSharedGroups() {
  const WindowLayout& l = traits_.layout;
  const auto place = [](Control* c, const Rect& r) { c->SetBounds(r.left, r.top, r.width, r.height); };
  place(Button2, l.start);
  place(Button3, l.stop);
  place(GroupBox16, l.link);
  place(GroupBox3, l.time);
  place(GroupBox1, l.archive);
  place(GroupBox2, l.gsm);
  place(Button1, l.params);
  place(Memo1, l.memo);

  // The lists hug the right edge of the link group, with labels filling the space to their left.
  // Rows start 32 px apart: tops 22, 54 and 86. With a link width of 320, listLeft is 162 and each
  // label is 146 px wide.
  const int listLeft = l.link.width - 158;
  int top = 22;
  for (auto [label, list] : {std::pair{Label3, ComboBox10}, std::pair{Label4, ComboBox11},
                             std::pair{Label2, ComboBox1}}) {
    label->SetBounds(12, top + 3, listLeft - 16, 17);
    list->SetBounds(listLeft, top, 145, 22);
    top += 32;
  }
  Button7->SetBounds(12, 20, 200, 25);
  Button10->SetBounds(12, 52, 200, 25);
  Label70->SetBounds(12, 84, 152, 26);
  Gauge1->SetBounds(12, 22, l.archive.width - 24, 22);
}

void ArchiveWindow::ConnectHandlers() {
  Button2->OnClick = [this] { Button2Click(); };
  Button3->OnClick = [this] { Button3Click(); };
  Button7->OnClick = [this] { Button7Click(); };
  Button10->OnClick = [this] { Button10Click(); };
  Button8->OnClick = [this] { Button8Click(); };
  Button1->OnClick = [this] { Button1Click(); };
  Button4->OnClick = [this] { Button4Click(); };
  Button9->OnClick = [this] { Button9Click(); };
  Button12->OnClick = [this] { Button12Click(); };
  Timer1.OnTimer = [this] { Timer1Timer(); };
  Timer2.OnTimer = [this] { Timer2Timer(); };
  // Arriving bytes drive the engine's idle step inside RunHandler.
  MSComm1.OnBytesArrived = [this] { RunHandler([this] { engine.ApplicationEvents1Idle(); }); };
  MSComm1.OnInputDropped = [this](const std::string& message) { StatusBar1->Panels[1] = message; };
  MSComm1.OnWarning = MSComm1.OnInputDropped;
  // A lost port is reported through RunHandler, and the engine is marked failed before the
  // controls are disabled.
  MSComm1.OnLost = [this](const std::string& message) {
    RunHandler([&] { throw PortError(message); });
    engine.Fail("Порт потерян");
    DisableAfterStop();  // nothing more runs on the lost port until Stop and a new Start
  };
  // Each follow-up runs when its operation completes: the clock goes to Label70, the parameters to
  // Memo1 and the archive to the report files.
  engine.SetFollowUp(kReadClock, [this] { Button8->Click(); });
  engine.SetFollowUp(kReadParams, [this] { Button4->Click(); });
  engine.SetFollowUp(kReadArchive, [this] {
    // The connection is ended also when the reports could not be written.
    RunHandler([this] { Button12->Click(); });
    AfterArchiveExport();
  });
  engine.SetFollowUp(kReadGsm, [this] { Button13->Click(); });
}

// The default file stamp and the engine's PC clock both come from the loop's current time; Timer1
// then keeps PcClock current.
void ArchiveWindow::FormCreate() {
  const DateTime now = DecodeDateTime(loop.now());
  Edit2->Text = FileStamp(now);
  engine.PcClock = PackClock(now);
  Timer1.SetEnabled(true);
}

void ArchiveWindow::Timer1Timer() { engine.PcClock = PackClock(DecodeDateTime(loop.now())); }

// One-shot: showing the clock or the parameters enables it, and its first tick empties the gauge
// and switches itself off.
void ArchiveWindow::Timer2Timer() {
  Gauge1->Progress = 0;
  Timer2.SetEnabled(false);
}

// Button12Click pairs paths[i] with texts[i], so ReportPaths must list a path for every text
// ExportArchive returns, in the same order.
std::vector<std::string> ArchiveWindow::ExportPaths(const std::string& stamp) const {
  const auto paths = report::ReportPaths(ArchiveFolder(), stamp);
  return {paths.begin(), paths.end()};
}

void ArchiveWindow::Button2Click() {
  Gauge1->Progress = 0;
  // Nothing is written before an export: the reports of an earlier run with the same stamp
  // stay as they are until new ones replace them whole.
  CheckFileStamp(Edit2->Text);
  EnsureExportFolders(dataDir_);
  CheckReportPaths(ExportPaths(Edit2->Text));
  engine.ResetForStart();
  CheckAddress(ComboBox11->Text);  // the address must be a number before the port opens
  OpenPort();
  // Two 'F' requests go to the entered address through the hidden button.
  Button9->Click();
  Button9->Click();
  ShowSettingsOwner();
  EnableConnectionControls(true);
  EnableAfterStart();
}

// Every property is set before SetPortOpen(true). The reply threshold is computed last, from the
// rules, TimeoutMs and whether the chosen port is a network one.
void ArchiveWindow::OpenPort() {
  MSComm1.CommPort = ComboBox1->Text;
  MSComm1.InputLen = 0;
  MSComm1.RThreshold = 0;
  MSComm1.SThreshold = 0;
  MSComm1.InputMode = MSComm::comInputModeBinary;
  MSComm1.InBufferSize = 1024;
  MSComm1.OutBufferSize = 1024;
  MSComm1.NullDiscard = false;
  MSComm1.Settings = ComboBox10->Text;
  MSComm1.SetPortOpen(true);
  MSComm1.SetRTSEnable(true);
  engine.SetThresholdUs(ThresholdUs(*traits_.rules, NetworkLink(), TimeoutMs));
}

void ArchiveWindow::ShowSettingsOwner() {
  StatusBar1->Panels[1] = SettingsOwnerNote(MSComm1.CommPort, StatusBar1->Panels[1].get());
}

bool ArchiveWindow::NetworkLink() const { return IsNetworkPort(PortName(MSComm1.CommPort)); }

void ArchiveWindow::Button9Click() {
  // ParseInteger throws on text that is not a number; the mask keeps the low byte, so 300 becomes
  // 44.
  const auto address = static_cast<std::uint8_t>(ParseInteger(ComboBox11->Text) & 0xFF);
  MSComm1.Output(devlink::AsciiRequest(address, 'F'));
}

void ArchiveWindow::Button3Click() {
  // Stop always ends the connection: the stop request when the port is still there, then the
  // port, also when the request could not be sent; the failure is reported afterwards.
  std::exception_ptr failure;
  try {
    engine.SendStopRequest();
  } catch (...) {
    failure = std::current_exception();
  }
  MSComm1.SetPortOpen(false);
  EnableConnectionControls(false);
  DisableAfterStop();
  CheckBox4->Checked = false;
  // OnStopped runs before any failure is rethrown, so its listener hears of the stop either way.
  if (OnStopped) OnStopped();
  if (failure) std::rethrow_exception(failure);
}

// Connecting enables Stop, the archive and GSM buttons, and locks the three settings lists. The
// operation buttons are only ever disabled here.
void ArchiveWindow::EnableConnectionControls(bool connected) {
  Button2->Enabled = !connected;
  Button3->Enabled = connected;
  for (auto* c : {ComboBox10, ComboBox11, ComboBox1}) c->Enabled = !connected;
  Button11->Enabled = connected;
  Button5->Enabled = connected;
  if (!connected)
    for (auto* b : {Button1, Button7, Button10, Button6}) b->Enabled = false;
}

// Only a window reached through a modem counts records on the gauge. Reading the clock sets its
// maximum to 1 and reading the parameters to kParameterRecords; otherwise the maximum set in
// BuildControls stays.
void ArchiveWindow::CountOnGauge(int maximum) {
  if (!traits_.viaModem) return;
  engine.GoodCount = 0;
  Gauge1->MaxValue = maximum;
  Gauge1->Progress = 0;
}

void ArchiveWindow::Button7Click() {
  // The old time is cleared so it is not mistaken for the answer to this read.
  Label70->Caption = "";
  engine.StartOperation(kReadClock, 0, traits_.rules->singleRecordEnd());
  CountOnGauge(1);
}

void ArchiveWindow::Button10Click() {
  engine.StartOperation(kSetClock, 0, traits_.rules->singleRecordEnd());
}

void ArchiveWindow::Button8Click() {
  Label70->Caption = ClockText(store.ArchiveValues[0]);
  Timer2.SetEnabled(true);
}

void ArchiveWindow::Button1Click() {
  engine.StartOperation(kReadParams, 0, kParameterRecords);
  CountOnGauge(kParameterRecords);
}

void ArchiveWindow::Button4Click() {
  for (const auto& line : ParameterSheet(store)) Memo1->Lines.Add(line);
  Timer2.SetEnabled(true);
}

void ArchiveWindow::Button12Click() {
  const auto options = ExportOptionsNow();
  // texts and paths are paired by index. An empty report is skipped unless WritesEmptyReports is
  // set, and ExtraExports may add files named from the same stamp.
  const auto texts = report::ExportArchive(store.ArchiveValues, options);
  const auto paths = ExportPaths(Edit2->Text);
  std::vector<WholeFile> files;
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (WritesEmptyReports || !texts[i].empty()) files.push_back({paths[i], texts[i]});
  if (ExtraExports) {
    auto extra = ExtraExports(report::ExportSeries(store.ArchiveValues, options), Edit2->Text);
    files.insert(files.end(), std::make_move_iterator(extra.begin()),
                 std::make_move_iterator(extra.end()));
  }
  // Success is claimed only once every file is on the disk whole.
  WriteWholeFiles(files);
  // The status note and the closing memo lines are reached only if WriteWholeFiles returns without
  // throwing.
  StatusBar1->Panels[1] = report::kArchivesWritten;
  for (const auto& line : report::ClosingMemoLines(ArchiveFolder(), Edit2->Text))
    Memo1->Lines.Add(line);
}

}  // namespace archive
