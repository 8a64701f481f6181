// Opening a database by its URL, and the URL as messages show it.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>

#include "store/connection.h"
#include "store/queries.h"
#include "store/sql_store.h"
#include "store/store.h"

namespace store {
namespace {

constexpr std::string_view kSqlitePrefix = "sqlite:";
constexpr std::string_view kHidden = "***";

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Where the passwords of a URL stand: the one after "user:" before the host's "@", and the
// value of every "password=" parameter. A span is (first character, length).
std::vector<std::pair<std::size_t, std::size_t>> PasswordSpans(const std::string& url) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  const std::size_t scheme = url.find("://");
  if (scheme != std::string::npos) {
    const std::size_t userStart = scheme + 3;
    const std::size_t at = url.rfind('@');
    const std::size_t colon = url.find(':', userStart);
    if (at != std::string::npos && at > userStart && colon < at)
      spans.emplace_back(colon + 1, at - colon - 1);
  }
  for (std::size_t key = url.find("password="); key != std::string::npos;
       key = url.find("password=", key + 1)) {
    const std::size_t value = key + 9;
    const std::size_t end = url.find_first_of("& ", value);
    spans.emplace_back(value, (end == std::string::npos ? url.size() : end) - value);
  }
  return spans;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void ReplaceAll(std::string& text, const std::string& secret) {
  if (secret.empty()) return;
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + kHidden.size()))
    text.replace(at, secret.size(), kHidden);
}

// A driver's message with every password of the URL hidden, as written or as decoded: a
// malformed URL is quoted back by the driver.
std::string WithoutPasswords(std::string message, const std::string& url) {
  for (const auto& [first, length] : PasswordSpans(url)) {
    const std::string secret = url.substr(first, length);
    ReplaceAll(message, secret);
    ReplaceAll(message, PercentDecoded(secret));
  }
  return message;
}

// A URL whose user name and password can be told apart from the rest only one way: at most
// one "@", before the first "/", "?" or "#" after the scheme. Else the driver would split a
// password (p@ss@w0rd, pa/ss) and show or resolve a piece of it; such a URL is refused before
// the driver sees it, and the message quotes none of it.
void CheckUserInformation(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return;
  const std::size_t at = url.find('@', scheme + 3);
  if (at == std::string::npos) return;
  const bool oneAt = url.find('@', at + 1) == std::string::npos;
  const bool inAuthority = url.find_first_of("/?#", scheme + 3) > at;
  if (!oneAt || !inAuthority)
    throw StoreError(
        "Адрес базы данных PostgreSQL не разбирается однозначно: «@», «/», «?» и «#» в имени "
        "пользователя и пароле записываются как %40, %2F, %3F и %23");
}

std::unique_ptr<Store> Open(const std::string& url, const std::string& name, Access access) {
  if (StartsWith(url, kSqlitePrefix)) {
    const std::string path = url.substr(kSqlitePrefix.size());
    if (path.empty()) throw StoreError("В адресе базы данных «" + name + "» нет имени файла");
    std::error_code ec;
    if (access == Access::ReadOnly && !std::filesystem::exists(path, ec))
      throw StoreError("База данных " + name + ": файл не найден");
    return MakeSqlStore(OpenSqlite(path, name, access), SqliteQueries(), access);
  }
  if (StartsWith(url, "postgresql://") || StartsWith(url, "postgres://")) {
    CheckUserInformation(url);
    return MakeSqlStore(OpenPostgres(url, name), PostgresQueries(), access);
  }
  throw StoreError("Неизвестный адрес базы данных «" + name +
                   "»: ожидается sqlite:ФАЙЛ или postgresql://...");
}

}  // namespace

const char* OutcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok: return "ok";
    case Outcome::Busy: return "busy";
    case Outcome::NoCarrier: return "no-carrier";
    case Outcome::NoDialtone: return "no-dialtone";
    case Outcome::NoAnswer: return "no-answer";
    case Outcome::ModemError: return "modem-error";
    case Outcome::NoLink: return "no-link";
    case Outcome::PortError: return "port-error";
    case Outcome::DbError: return "db-error";
  }
  return "?";
}

std::string DatabaseUrl(const std::string& given, const std::string& dataDir) {
  return given.empty() ? "sqlite:" + dataDir + "tm517.sqlite" : given;
}

std::string RedactedUrl(const std::string& url) {
  auto spans = PasswordSpans(url);
  std::string text = url;
  // From the last span back, so that the earlier ones keep their places.
  std::sort(spans.begin(), spans.end(), std::greater<>());
  for (const auto& [first, length] : spans) text.replace(first, length, kHidden);
  return text;
}

std::unique_ptr<Store> OpenStore(const std::string& url, Access access) {
  const std::string name = RedactedUrl(url);
  try {
    return Open(url, name, access);
  } catch (const StoreError& e) {
    throw StoreError(WithoutPasswords(e.what(), url));
  }
}

}  // namespace store
