/*
 * Checks both directions of a binder request, which is a command word, an id in at least five
 * characters and a catalog file name. The formatter produces bytes, while the reader takes the
 * wide text that follows the word, so each has its own table of cases. A last test joins the two
 * and expects the same id and name back.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "protocol/velmor_protocol.h"

namespace velmor::protocol {
namespace {

// Widens byte by byte, which is right for ASCII only; bytes of code page 932 would need a real
// conversion.
std::u16string Widened(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The minus sign counts towards the five characters: -1 is written as -0001, with three zeros.
TEST(BinderRequestTest, WrittenWithTheIdInFiveCharacters) {
  struct Case {
    const Word& word;
    long long id;
    std::string_view catalog;
    std::string_view request;
  } const cases[] = {
      {kPdf, 3, "cat", "pdf00003cat"},     {kMPdf, 12, "catalog", "Mpdf00012catalog"},
      {kPdf, -1, "x", "pdf-0001x"},        {kPdf, -9999, "x", "pdf-9999x"},
      {kPdf, 99999, "", "pdf99999"},       {kPdf, 0, "\x83\x6F", "pdf00000\x83\x6F"},
      {kMPdf, 123456, "c", "Mpdf123456c"},  // a wider id is written whole, as printf does
  };
  for (const Case& c : cases) EXPECT_EQ(FormatBinderRequest(c.word, c.id, c.catalog), c.request) << c.request;
}

// The first five characters belong to the id even when the number ends sooner: "12abcX" gives 12
// and the name "X". Where no number can be read, as in "- 12x", the id is 0, and text shorter than
// five leaves the name empty.
TEST(BinderRequestTest, ReadLikeWcstolFromTheFiveCharactersAfterTheWord) {
  struct Case {
    std::u16string_view afterWord;
    int id;
    std::u16string_view catalog;
  } const cases[] = {
      {u"00007cat", 7, u"cat"}, {u"-0001cat", -1, u"cat"},
      {u"+0012c", 12, u"c"},    {u" \t-3zname", -3, u"name"},
      {u"- 12xcat", 0, u"cat"}, {u"abcdecat", 0, u"cat"},
      {u"12abcX", 12, u"X"},    {u"99999123", 99999, u"123"},
      {u"7", 7, u""},           {u"", 0, u""},
      {u"-9999", -9999, u""},
  };
  for (const Case& c : cases) {
    const BinderRequest read = ReadBinderRequest(c.afterWord);
    EXPECT_EQ(read.binderId, c.id) << std::string(c.afterWord.begin(), c.afterWord.end());
    EXPECT_EQ(read.catalogFileName, c.catalog) << std::string(c.afterWord.begin(), c.afterWord.end());
  }
}

TEST(BinderRequestTest, WhatTheClientWritesTheServerReadsBack) {
  for (const Word* word : {&kPdf, &kMPdf}) {
    // From -9999 to 99999 an id fits its five characters. A wider one would not come back: 123456
    // would be read as 12345, with the 6 at the front of the name.
    for (const long long id : {-9999LL, -10LL, -1LL, 0LL, 1LL, 42LL, 9999LL, 99999LL}) {
      const std::string request = FormatBinderRequest(*word, id, "catalog");
      const std::u16string afterWord = Widened(request).substr(word->wide.size());
      const BinderRequest read = ReadBinderRequest(afterWord);
      EXPECT_EQ(read.binderId, id) << request;
      EXPECT_EQ(read.catalogFileName, u"catalog") << request;
    }
  }
}

}  // namespace
}  // namespace velmor::protocol
