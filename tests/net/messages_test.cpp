// The HTTP client's texts for the player, word for word: every entry of its catalogue once,
// its parameters filled in, with the id it carries.
#include "net/messages.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/catalogue_rows.hpp"

namespace morvane {
namespace {

namespace say = net_messages;
namespace parts = net_messages::parts_fault;
using M = NetMessage;

// Holds the texts against literals, so a change of wording has to be made here as well. The first
// test pairs each catalogue text with its NetMessage id and passes the rows to expectCatalogue
// together with the category. The second compares the bare strings of parts_fault, which serve as
// the parameter of partsBroken, as its row with "лишняя часть" shows.
TEST(NetMessages, EveryEntryWordForWord) {
  const test::CatalogueRow rows[] = {
      {say::codedTransfer("gzip"), M::codedTransfer,
       "сайт прислал ответ в кодировке передачи \"gzip\", которую лаунчер не просил"},
      {say::compressed(), M::compressed, "сайт прислал файл сжатым"},
      {say::wrongRange(100, 199, "bytes 0-99/1000"), M::wrongRange,
       "сайт прислал не ту часть файла: запрошены байты 100-199, пришли \"bytes 0-99/1000\""},
      {say::partsUnreadable("text/html"), M::partsUnreadable,
       "сайт прислал части файла в непонятном виде: \"text/html\""},
      {say::partsBroken("лишняя часть"), M::partsBroken,
       "сайт прислал части файла с ошибкой: лишняя часть"},
  };
  test::expectCatalogue(rows, netMessageCategory());
}

TEST(NetMessages, FaultsWordForWord) {
  // These texts carry no id, so plain string comparison is enough. Numbers go in as the part
  // reached and then the total: partCount(2, 3) reads "2 из 3". The carriage return given to
  // wrongDelimiter must come out as a visible backslash and r, not as the raw character.
  struct Case {
    std::string got, text;
  } cases[] = {
      {parts::readingStopped(), "чтение уже прервано"},
      {parts::epilogueTooLong(), "слишком длинный конец"},
      {parts::headTooLong(), "слишком длинный заголовок части"},
      {parts::lineWithoutCrlf(), "строка без CRLF"},
      {parts::noDelimiterAfterPart(), "после части не разделитель"},
      {parts::partCount(2, 3), "пришло частей 2 из 3"},
      {parts::wrongDelimiter("--x\r"), "не тот разделитель \"--x\\r\""},
      {parts::extraPart(), "лишняя часть"},
      {parts::headLineWithoutColon(), "строка заголовка без двоеточия"},
      {parts::twoContentRanges(), "два Content-Range в одной части"},
      {parts::noContentRange(), "часть без Content-Range"},
      {parts::cutShort(3, 4), "ответ оборвался на части 3 из 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.text);
}

}  // namespace
}  // namespace morvane
