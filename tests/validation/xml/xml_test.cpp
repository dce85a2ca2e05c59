/*
 * Checks that the validator finds a document's root tag, accepts the listed names and reports
 * exact errors otherwise. Documents go in whole as strings and, through piecesOf, as a Reader cut
 * into small pieces; expectSameWhenStreamed demands the same tag and error from both routes.
 * Further tests cover declared encodings, the read limit and failing reads, and the last two
 * exercise the label table and the converters that decoding rests on.
 */
#include "validation/xml/xml.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "validation/xml/encoding.hpp"

namespace dorvane::validation::xml {
namespace {

// A reader over `content` that hands out at most `step` bytes at a time and
// counts what it handed out.
Reader piecesOf(const std::string& content, size_t step, size_t* served = nullptr) {
  // The offset lives behind a shared pointer because the lambda's call operator is const, and so
  // that copies of the reader advance one common position. The content itself is captured by
  // reference and must outlive the reader.
  auto off = std::make_shared<size_t>(0);
  return [&content, step, served, off](char* buf, size_t n) -> errors::Result<size_t> {
    // At the end of the content this is 0, so the reader returns a zero count without an error,
    // which marks the end of input.
    size_t k = std::min({n, step, content.size() - *off});
    content.copy(buf, k, *off);
    *off += k;
    // Stores this reader's running total rather than adding to the old value, so one counter can
    // serve several readers in turn.
    if (served) *served = *off;
    return {k, {}};
  };
}

// Read piece by piece, in pieces that cut through every token and every
// multi-byte sequence, a document gives what its whole content gives.
void expectSameWhenStreamed(const std::string& content, const std::string& tag, const std::string& error,
                            const char* name) {
  // Tiny pieces only for short documents: the tokenizer scans an unfinished
  // token again with every piece.
  const size_t small = content.size() < 4096 ? 1 : 4093;
  // A document under 4096 bytes is read in steps of 1, 7 and 70000 bytes, a longer one in steps of
  // 4093 and 70000.
  for (size_t step : {small, size_t{7}, size_t{70000}}) {
    if (step == 7 && content.size() >= 4096) continue;
    // The limit of 0 does not cut the search short: the document with a 100000-byte comment before
    // its root goes through here too and must still give its tag.
    auto [stag, serr] = NewValidator(piecesOf(content, step), 0).Validate();
    EXPECT_EQ(stag, tag) << name << " step " << step;
    // Accepted documents are compared as well: Error() of an empty error must be the empty string.
    EXPECT_EQ(serr.Error(), error) << name << " step " << step;
  }
}

// Tag and error are not exclusive. A root that is found but not accepted gives its name together
// with the error, whereas a document without a root gives an empty tag.
struct rootCase {
  const char* name;
  std::string content;
  std::string tag;    // expected root tag
  std::string error;  // expected text of Validate's error; empty when accepted
};

TEST(XMLValidateTest, Cases) {
  const std::string nfeNS = " xmlns=\"http://www.portalfiscal.inf.br/nfe\"";
  // Names are matched by exact spelling: Nfse and NFSE pass, NfSe does not. A namespace prefix is
  // dropped first, so nfe:NFe counts as NFe. The search ends at the first start tag, which is why
  // broken markup after CFe does no harm, while text, comments, processing instructions and a
  // DOCTYPE ahead of the root are passed over.
  const rootCase cases[] = {
      {"empty", "", "", "xml.Validate: xml.GetRootTag: XML is empty"},
      {"blanks only", " \n\t\r\n  ", "", "xml.Validate: xml.GetRootTag: failed to find root tag"},
      {"declaration and comments only", "<?xml version=\"1.0\"?>\n<!-- a -->\n<!-- b -->\n", "",
       "xml.Validate: xml.GetRootTag: failed to find root tag"},
      {"plain root",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc" + nfeNS + "><NFe/></nfeProc>",
       "nfeProc", ""},
      {"prefixed root",
       "<nfe:NFe xmlns:nfe=\"http://www.portalfiscal.inf.br/nfe\"><nfe:infNFe/></nfe:NFe>", "NFe",
       ""},
      {"case differs", "<nfeproc/>", "nfeproc", "xml.Validate: invalid XML Root Tag"},
      {"case variant one", "<ProcInutNFe/>", "ProcInutNFe", ""},
      {"case variant two", "<procInutNFe/>", "procInutNFe", ""},
      {"NFSe spellings", "<Nfse/>", "Nfse", ""},
      {"unlisted spelling", "<NfSe/>", "NfSe", "xml.Validate: invalid XML Root Tag"},
      {"unknown kind", "<?xml version=\"1.0\"?><html><body/></html>", "html",
       "xml.Validate: invalid XML Root Tag"},
      {"prolog kinds passed over",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<?xml-stylesheet href=\"a.xsl\"?>\n<!DOCTYPE "
       "CTe>\n<!-- c -->\n<CTe/>",
       "CTe", ""},
      {"malformed after the first tag", "<CFe><infCFe><</wrong>&undefined;", "CFe", ""},
      {"utf8 label unknown to the tokenizer", "<?xml version=\"1.0\" encoding=\"utf8\"?><CFeCanc/>",
       "CFeCanc", ""},
      {"byte order mark outranks the label",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!-- \xC3\xA7 --><NFSE/>",
       "NFSE", ""},
      {"text before the root passed over", "junk<NFe/>", "NFe", ""},
      {"text among prolog markup",
       "<?xml version=\"1.0\"?>\ntexto solto <!-- c --> mais &amp; <![CDATA[<x>]]>\n<CFe/>", "CFe", ""},
      {"declaration after blanks", "\n  <?xml version=\"1.0\"?><NFe/>", "NFe", ""},
      {"declaration after text", "lixo<?xml version=\"1.0\"?><NFe/>", "NFe", ""},
      {"internal subset", "<!DOCTYPE NFe [<!ELEMENT NFe ANY><!ATTLIST NFe a CDATA \"]>\">]><NFe/>", "NFe", ""},
      {"text only", "apenas texto", "", "xml.Validate: xml.GetRootTag: failed to find root tag"},
      {"text longer than one piece", std::string(40000, 'x') + "<!-- c --><cteProc/>", "cteProc", ""},
      {"declared encoding with text before the root",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>Emiss\xE3o<NFe/>", "NFe", ""},
      {"UTF-8 label in another case", "<?xml version='1.0' encoding='Utf-8'?><mdfeProc/>",
       "mdfeProc", ""},
  };
  for (const auto& c : cases) {
    auto [tag, err] = NewValidator(c.content).Validate();
    EXPECT_EQ(tag, c.tag) << c.name;
    EXPECT_EQ(err.Error(), c.error) << c.name;
    expectSameWhenStreamed(c.content, c.tag, c.error, c.name);
  }
}

// Here the markup breaks before any root is reached, so no tag may come back although most of the
// texts contain an NFe element further on.
TEST(XMLValidateTest, MalformedPrologFailsWithTokenizerError) {
  const char* cases[] = {
      "<?xml version=\"1.0\"?>\n<!-- never closed <NFe/>",
      "<?xml version=\"1.0\"?>\n< <NFe/>",
      "<?xml version=\"1.0\"?>\n<",
      "<!-- a -- b --><NFe/>",
      "texto <!- x --><NFe/>",
      "<!DOCTYPE NFe [<!ELEMENT NFe ANY>] junk><NFe/>",
  };
  for (const char* c : cases) {
    auto [tag, err] = NewValidator(c).Validate();
    EXPECT_EQ(tag, "") << c;
    ASSERT_TRUE(err) << c;
    // rfind with position 0 can match only at the start, so this tests the prefix. What follows
    // it, the line number and the reason, is left open here.
    EXPECT_EQ(err.Error().rfind("xml.Validate: xml.GetRootTag: XML syntax error on line ", 0), 0u)
        << err.Error();
    // The full error of the unsplit run becomes the expected text, so the line number and the
    // reason must not depend on where the pieces are cut.
    expectSameWhenStreamed(c, "", err.Error(), c);
  }
}

TEST(XMLValidateTest, DeclaredEncodingsAreDecoded) {
  // The comment's accented bytes are invalid UTF-8: read as UTF-8 they would
  // fail, so acceptance shows the declared encoding was honoured.
  const std::string latin1 =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!-- Emiss\xE3o de nota fiscal: "
      "a\xE7\xFA"
      "car -->\n<NFe/>";
  // A comment longer than one decoded piece before the root.
  const std::string longLatin1 = "<?xml version=\"1.0\" encoding=\"latin1\"?><!--" +
                                 std::string(100000, '\xE9') + "--><cteProc/>";
  // The second character ends in byte 0x7B, an ASCII brace, so the bytes have to be decoded in
  // pairs and not one at a time.
  const std::string shiftJIS =
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><!-- \x93\xFA\x96\x7B --><resNFe/>";
  // Bytes 0x80, 0x93 and 0x94 are the euro sign and curly quotes in windows-1252, but control
  // characters in ISO-8859-1.
  const std::string windows1252 =
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?><!-- \x80 \x93x\x94 --><evento/>";
  // Pointers keep the 100000-byte document from being copied into the table.
  const std::pair<const std::string*, const char*> cases[] = {
      {&latin1, "NFe"}, {&longLatin1, "cteProc"}, {&shiftJIS, "resNFe"}, {&windows1252, "evento"}};
  for (const auto& [content, want] : cases) {
    auto [tag, err] = NewValidator(*content).Validate();
    EXPECT_FALSE(err) << err.Error();
    EXPECT_EQ(tag, want);
    expectSameWhenStreamed(*content, want, "", want);
  }
  // Without a declaration the same bytes are not UTF-8 and fail.
  auto [tag, err] = NewValidator(
                        "<!-- a\xE7\xFA"
                        "car --><NFe/>")
                        .Validate();
  EXPECT_TRUE(err);
}

TEST(XMLValidateTest, UnknownEncodingLabelFails) {
  auto [tag, err] = NewValidator("<?xml version=\"1.0\" encoding=\"x-klingon\"?><NFe/>").Validate();
  EXPECT_EQ(tag, "");
  // NFe would be an accepted root, but the unknown label ends the search before it is reached. The
  // label is quoted in the error as the document declares it.
  EXPECT_EQ(err.Error(), "xml.Validate: xml.GetRootTag: xml: unsupported charset: \"x-klingon\"");
}

TEST(XMLValidateTest, GetRootTagStoresTheTag) {
  // Built directly with the content and an empty root tag. GetRootTag returns just an error and
  // leaves the name, without its prefix, in RootTag.
  XML x{"<a:procEventoMDFe xmlns:a=\"urn:x\"/>", ""};
  EXPECT_FALSE(x.GetRootTag());
  EXPECT_EQ(x.RootTag, "procEventoMDFe");
}

TEST(XMLValidateTest, StreamedDocumentIsReadOnlyAsFarAsItsRootAndTheLimit) {
  // 3 << 20 is 3 MiB of blanks, more than the readers below hand out in one call of at most 1 MiB.
  const std::string tail(3 << 20, ' ');
  size_t served = 0;
  const std::string large = "<?xml version=\"1.0\"?><NFe>" + tail + "</NFe>";
  // The root tag ends at byte 26 (21 for the declaration, 5 for the tag), well inside the limit of
  // 100, so the blanks behind it need not be fetched to the end.
  auto [tag, err] = NewValidator(piecesOf(large, 1 << 20, &served), 100).Validate();
  EXPECT_FALSE(err);
  EXPECT_EQ(tag, "NFe");
  EXPECT_LT(served, large.size());

  // A root that does not begin within the limit is not looked for further.
  const std::string late = "<!--" + tail + "--><NFe/>";
  // The comment runs past 3 MiB and the limit is 1 MiB, so the root lies out of reach. Reaching
  // the limit has no message of its own: the result reads like that of a document without a root.
  auto [ltag, lerr] = NewValidator(piecesOf(late, 1 << 20, &served), 1 << 20).Validate();
  EXPECT_EQ(ltag, "");
  EXPECT_EQ(lerr.Error(), "xml.Validate: xml.GetRootTag: failed to find root tag");
  // Allows for one more piece of 1 MiB beyond the limit, since the limit need not fall on the
  // boundary of a read.
  EXPECT_LE(served, (2u << 20));
  // Within the limit the same document is read to its root.
  auto [wtag, werr] = NewValidator(piecesOf(late, 1 << 20), late.size()).Validate();
  // The limit equals the document's size here, so a root in the last six bytes still counts as
  // within it.
  EXPECT_FALSE(werr);
  EXPECT_EQ(wtag, "NFe");

  // A failing read ends the search with the read's error.
  auto failing = [](char*, size_t) -> errors::Result<size_t> { return {0, errors::New("read failed")}; };
  // The failing reader also returns a count of 0, which alone would look like an empty document;
  // the error has to take precedence over the count.
  auto [ftag, ferr] = NewValidator(failing, 0).Validate();
  EXPECT_EQ(ftag, "");
  EXPECT_EQ(ferr.Error(), "xml.Validate: xml.GetRootTag: read failed");
}

TEST(EncodingLabelTest, StandardLabels) {
  // Labels are matched without regard to case or surrounding blanks, and several labels share one
  // encoding: latin1 and us-ascii both resolve to windows-1252, which assigns printable characters
  // to most of the bytes ISO-8859-1 leaves to controls.
  const std::pair<const char*, const char*> cases[] = {
      {"iso-8859-1", "windows-1252"},
      {" LATIN1\t", "windows-1252"},
      {"us-ascii", "windows-1252"},
      {"utf8", "UTF-8"},
      {"UTF-16", "UTF-16LE"},
      {"sjis", "Shift_JIS"},
      {"ks_c_5601-1987", "EUC-KR"},
      {"iso-2022-kr", "replacement"},
      {"x-mac-ukrainian", "x-mac-cyrillic"},
  };
  for (const auto& [label, name] : cases) {
    const char* got = EncodingName(label);
    // ASSERT stops at a null name, so the comparison below works on a real string. It compares
    // characters, because EXPECT_EQ on two char pointers would compare addresses.
    ASSERT_NE(got, nullptr) << label;
    EXPECT_STREQ(got, name) << label;
  }
  // An unknown label gives a null pointer, and so does an empty one; callers have to check before
  // using the name.
  EXPECT_EQ(EncodingName("utf-7"), nullptr);
  EXPECT_EQ(EncodingName(""), nullptr);
}

TEST(EncodingLabelTest, EveryConverterIsAvailable) {
  // The glibc converter names behind the table must all open here.
  for (const char* label : {"866",         "l2",
                            "l3",          "l4",
                            "cyrillic",    "arabic",
                            "greek",       "hebrew",
                            "logical",     "l6",
                            "iso885913",   "iso885914",
                            "l9",          "iso-8859-16",
                            "koi8-r",      "koi8-u",
                            "mac",         "tis-620",
                            "cp1250",      "cp1251",
                            "cp1252",      "cp1253",
                            "cp1254",      "cp1255",
                            "cp1256",      "cp1257",
                            "cp1258",      "x-mac-cyrillic",
                            "gbk",         "gb18030",
                            "big5",        "euc-jp",
                            "iso-2022-jp", "sjis",
                            "euc-kr",      "utf-16be",
                            "utf-16le",    "x-user-defined",
                            "replacement"}) {
    // Declared inside the loop so that the reason printed belongs to the label that failed. EXPECT
    // lets the loop go on, so one run lists each converter the system lacks.
    std::string why;
    EXPECT_NE(NewDecoder(label, why), nullptr) << label << ": " << why;
  }
}

}  // namespace
}  // namespace dorvane::validation::xml
