// The node directory: counts, names in Windows-1251, missing keys and sections, wild counts,
// and files that are no ini files at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gsm/node_directory.h"
#include "platform/errors.h"
#include "platform/text.h"

using gsm::NodeDirectory;

namespace {

// An ini text written as the directory's makers write it: Windows-1251, CR LF.
std::string Ini(const std::string& utf8) {
  // Every LF becomes CR LF before the text is turned to Windows-1251, so the parser sees the line
  // ends and bytes of a directory saved on Windows.
  std::string crlf;
  for (char c : utf8) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return platform::ToCp1251(crlf);
}

}  // namespace

TEST(NodeDirectory, ListsTheCountedNodesInFileOrder) {
  struct Case {
    const char* name;
    std::string ini;
    std::int32_t count;
    std::vector<std::string> names, phones;
  };
  // Section and key names match in any letter case, spaces around keys and values are dropped,
  // only the [baza] section counts, and keys past the count (tel_4 with count 3) are left out.
  const Case cases[] = {
      {"three nodes, a key beyond the count ignored",
       Ini("[baza]\nkol_uzlov=3\ntel_1=+79001110001\nname_u1=Котельная №1\n"
           "tel_2=+79001110002\nname_u2=Школа, корпус 2; подвал\ntel_3=ATD89001110003\n"
           "name_u3=Насосная \"Юг\"\ntel_4=+79001110004\nname_u4=Лишний\n"),
       3,
       {"Котельная №1", "Школа, корпус 2; подвал", "Насосная \"Юг\""},
       {"+79001110001", "+79001110002", "ATD89001110003"}},
      {"keys in any order, other sections and comments around",
       Ini("; справочник\n[other]\nkol_uzlov=9\n[BAZA]\nname_u2=Б\nTel_2 = 222 \n"
           "kol_uzlov = 2\nname_u1=А\ntel_1=111\n[next]\ntel_1=999\n"),
       2,
       {"А", "Б"},
       {"111", "222"}},
      {"missing keys give empty texts", Ini("[baza]\nkol_uzlov=3\nname_u1=А\ntel_3=333\n"), 3,
       {"А", "", ""}, {"", "", "333"}},
      {"the first of repeated keys counts", Ini("[baza]\nkol_uzlov=1\ntel_1=1\ntel_1=2\n"), 1,
       {""}, {"1"}},
      {"lines ending in LF alone", "[baza]\nkol_uzlov=1\nname_u1=x\ntel_1=7\n", 1, {"x"}, {"7"}},
      {"count 0", Ini("[baza]\nkol_uzlov=0\ntel_1=1\n"), 0, {}, {}},
      {"negative count", Ini("[baza]\nkol_uzlov=-4\ntel_1=1\n"), -4, {}, {}},
      {"count not a number", Ini("[baza]\nkol_uzlov=три\ntel_1=1\n"), 0, {}, {}},
      {"count missing", Ini("[baza]\ntel_1=1\nname_u1=А\n"), 0, {}, {}},
      {"section missing", Ini("[baz]\nkol_uzlov=1\ntel_1=1\n"), 0, {}, {}},
      {"empty file", "", 0, {}, {}},
      {"not an ini file", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR[baza\0]=\xff\xfe", 27), 0,
       {}, {}},
      {"a section without its bracket", "[baza\nkol_uzlov=1\ntel_1=1\n", 0, {}, {}},
      // Saved by a Linux editor: UTF-8, decided by whether the bytes are valid UTF-8.
      {"UTF-8", "[baza]\nkol_uzlov=2\nname_u1=Котельная №1\ntel_1=+7 1\nname_u2=Школа\n", 2,
       {"Котельная №1", "Школа"}, {"+7 1", ""}},
      {"UTF-8 with a byte-order mark",
       "\xEF\xBB\xBF[baza]\r\nkol_uzlov=1\r\nname_u1=Насосная «Юг»\r\ntel_1=ATD8\r\n", 1,
       {"Насосная «Юг»"}, {"ATD8"}},
      // Windows-1251 Cyrillic is never valid UTF-8: "Юг" is DE E3.
      {"Windows-1251 with a UTF-8 look-alike", Ini("[baza]\nkol_uzlov=1\nname_u1=Юг\n"), 1,
       {"Юг"}, {""}},
  };
  // Names, phones and the other lists run from node 1 at index 0.
  for (const auto& c : cases) {
    const NodeDirectory d = gsm::ParseNodeDirectory(c.ini);
    EXPECT_EQ(d.NodeCount, c.count) << c.name;
    EXPECT_EQ(d.NodeNames, c.names) << c.name;
    EXPECT_EQ(d.NodePhones, c.phones) << c.name;
  }
}

TEST(NodeDirectory, CountsAbove256ListEveryNodeTheFileHolds) {
  std::string text = "[baza]\nkol_uzlov=300\n";
  for (int n = 1; n <= 300; ++n)
    text += "tel_" + std::to_string(n) + "=" + std::to_string(n) + "\nname_u" +
            std::to_string(n) + "=Узел " + std::to_string(n) + "\n";
  // 300 nodes need 300 entries: index 256 is node 257, past any one-byte limit.
  const NodeDirectory all = gsm::ParseNodeDirectory(Ini(text));
  ASSERT_EQ(all.NodeNames.size(), 300u);
  EXPECT_EQ(all.NodeNames[299], "Узел 300");
  EXPECT_EQ(all.NodePhones[256], "257");

  // A wild count costs nothing: nodes up to the highest number the file has keys for.
  const NodeDirectory wild = gsm::ParseNodeDirectory(
      Ini("[baza]\nkol_uzlov=2000000000\ntel_1=1\nname_u3=В\ntel_0=0\ntel_007=7\n"
          "tel_99999999999=9\n"));
  EXPECT_EQ(wild.NodeCount, 2000000000);
  // The lists stop at 3, the highest usable key number (name_u3): tel_0, tel_007 with its leading
  // zeros and the out-of-range tel_99999999999 are not taken as nodes.
  EXPECT_EQ(wild.NodeNames, (std::vector<std::string>{"", "", "В"}));
  EXPECT_EQ(wild.NodePhones, (std::vector<std::string>{"1", "", ""}));
  // A count too large to read gives no nodes at all.
  EXPECT_TRUE(gsm::ParseNodeDirectory(Ini("[baza]\nkol_uzlov=99999999999\ntel_1=1\n"))
                  .NodeNames.empty());

  // Nor a wild key number (a 45-byte file once listed two thousand million empty nodes): such
  // a directory is refused whole, naming the limit.
  try {
    gsm::ParseNodeDirectory(Ini("[baza]\nkol_uzlov=2000000000\ntel_2000000000=1\n"));
    ADD_FAILURE() << "a directory past the limit was read";
  } catch (const platform::FileError& e) {
    // The message must name kMostListedNodes so the operator sees the limit.
    EXPECT_NE(std::string(e.what()).find(std::to_string(gsm::kMostListedNodes)),
              std::string::npos)
        << e.what();
  }
}

// Node 10000 and above were once left out without a word.
TEST(NodeDirectory, ListsNodesPast9999UpToTheLimit) {
  const int count = 10002;
  std::string text = "[baza]\nkol_uzlov=" + std::to_string(count) + "\n";
  // Only keys 9998 to 10002 are written; the nodes before them are listed empty.
  for (int n = 9998; n <= count; ++n) text += "tel_" + std::to_string(n) + "=" + std::to_string(n) + "\n";
  const NodeDirectory d = gsm::ParseNodeDirectory(Ini(text));
  ASSERT_EQ(d.NodePhones.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(d.NodePhones[9999], "10000");
  EXPECT_EQ(d.NodePhones[count - 1], std::to_string(count));

  // A key exactly at kMostListedNodes is listed in full; one past it refuses the file.
  const std::string atLimit = "[baza]\nkol_uzlov=200000\ntel_" +
                              std::to_string(gsm::kMostListedNodes) + "=1\n";
  EXPECT_EQ(gsm::ParseNodeDirectory(Ini(atLimit)).NodePhones.size(),
            static_cast<std::size_t>(gsm::kMostListedNodes));
  const std::string past = "[baza]\nkol_uzlov=200000\ntel_" +
                           std::to_string(gsm::kMostListedNodes + 1) + "=1\n";
  EXPECT_THROW(gsm::ParseNodeDirectory(Ini(past)), platform::FileError);
}

TEST(NodeDirectory, ReadsTheFileAndGivesNothingWhenThereIsNone) {
  // The file is written under the home folder so that ReadNodeDirectory reads a real file from
  // disk.
  const auto dir = std::filesystem::path(std::getenv("HOME")) / "node_directory_test";
  std::filesystem::create_directories(dir);
  const auto path = (dir / gsm::kNodeDirectoryFile).string();
  std::ofstream(path, std::ios::binary) << Ini("[baza]\nkol_uzlov=1\ntel_1=+7\nname_u1=Узел\n");
  const NodeDirectory d = gsm::ReadNodeDirectory(path);
  EXPECT_EQ(d.NodeNames, std::vector<std::string>{"Узел"});
  EXPECT_EQ(d.NodePhones, std::vector<std::string>{"+7"});
  // A directory is a small file: a larger one is refused, naming it, and never read whole.
  std::ofstream(path, std::ios::binary | std::ios::app)
      << std::string(gsm::kLargestNodeDirectory, ';');
  try {
    gsm::ReadNodeDirectory(path);
    ADD_FAILURE() << "a directory over 1 MiB was read";
  } catch (const platform::FileError& e) {
    EXPECT_EQ(std::string(e.what()), "Справочник узлов " + path + " больше 1024 КиБ и не прочитан");
  }
  // A missing file and a path that is a folder both read as an empty directory, not an error.
  for (const auto& missing : {(dir / "none.ini").string(), dir.string()}) {
    const NodeDirectory none = gsm::ReadNodeDirectory(missing);
    EXPECT_EQ(none.NodeCount, 0) << missing;
    EXPECT_TRUE(none.NodeNames.empty()) << missing;
  }
  std::filesystem::remove_all(dir);
}

TEST(NodeDirectory, ReadsTheCollectorsPortAndAddressOfEachNode) {
  // port_, adr_ and id_ keys follow the same rules as tel_: names in any case, values trimmed.
  // port_4 is past the count of 3 and left out, and values such as adr_3=x are kept as text
  // without checks.
  const NodeDirectory d = gsm::ParseNodeDirectory(
      Ini("[baza]\nkol_uzlov=3\ntel_1=+7900\nPORT_2 = tcp:10.0.0.5:4001 \nadr_2=17\n"
          "port_3=/dev/ttyUSB0\nadr_3=x\nport_4=sim\nid_3= 861234 \n"));
  EXPECT_EQ(d.NodePorts, (std::vector<std::string>{"", "tcp:10.0.0.5:4001", "/dev/ttyUSB0"}));
  EXPECT_EQ(d.NodeAddresses, (std::vector<std::string>{"", "17", "x"}));
  EXPECT_EQ(d.NodePhones, (std::vector<std::string>{"+7900", "", ""}));
  EXPECT_EQ(d.NodeIds, (std::vector<std::string>{"", "", "861234"}));
}
