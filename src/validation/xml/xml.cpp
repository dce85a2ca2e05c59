#include "validation/xml/xml.hpp"

#include <expat.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "validation/xml/encoding.hpp"

namespace dorvane::validation::xml {

namespace {

constexpr std::array<std::string_view, 29> kRootTags = {
    "NFe",
    "nfeProc",
    "procNFe",
    "resNFe",
    "resEvento",
    "procEventoNFe",
    "envEvento",
    "evento",
    "resCCe",
    "procCancNFe",
    "nfceCancelEvento",
    "ProcInutNFe",
    "procInutNFe",
    "retInutNFe",
    "CTe",
    "cteProc",
    "cancCTe",
    "procCancCTe",
    "procEventoCTe",
    "procCTe",
    "cteOSProc",
    "CompNfse",
    "NFSE",
    "Nfse",
    "NFSe",
    "CFeCanc",
    "CFe",
    "procEventoMDFe",
    "mdfeProc",
};

// Size of the pieces fed to the tokenizer: decoding stops soon after the
// first start tag instead of converting a whole large document.
constexpr size_t kChunk = 16 * 1024;

bool isXMLBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The encoding label of the XML declaration at the very start of an
// ASCII-compatible document, if there is one. A malformed declaration gives
// no label; the tokenizer then reports it.
std::optional<std::string> declaredEncoding(std::string_view s) {
  if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
  if (s.size() < 6 || s.substr(0, 5) != "<?xml" || !isXMLBlank(s[5])) return std::nullopt;
  size_t end = s.find("?>");
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view decl = s.substr(5, end - 5);
  size_t i = 0;
  while (i < decl.size()) {
    while (i < decl.size() && isXMLBlank(decl[i])) ++i;
    size_t nameStart = i;
    while (i < decl.size() && !isXMLBlank(decl[i]) && decl[i] != '=') ++i;
    std::string_view name = decl.substr(nameStart, i - nameStart);
    while (i < decl.size() && isXMLBlank(decl[i])) ++i;
    if (i >= decl.size() || decl[i] != '=') return std::nullopt;
    ++i;
    while (i < decl.size() && isXMLBlank(decl[i])) ++i;
    if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return std::nullopt;
    char quote = decl[i++];
    size_t close = decl.find(quote, i);
    if (close == std::string_view::npos) return std::nullopt;
    if (name == "encoding") return std::string(decl.substr(i, close - i));
    i = close + 1;
  }
  return std::nullopt;
}

// Character data before the first start tag is passed over, but the
// tokenizer only tolerates blanks there. This filter blanks out such text
// (and CDATA sections, and an XML declaration that is not at the very start)
// while every other piece of markup reaches the tokenizer unchanged, so
// malformed markup before the root is still reported. Byte offsets are kept,
// so error positions stay true. It passes everything through once the first
// start tag (or anything that is not prolog markup) begins.
class prologFilter {
 public:
  void Apply(std::string_view in, bool final, std::string& out) {
    for (char c : in) step(c, out);
    if (final && state_ == kOpen) {
      out += pending_;
      pending_.clear();
    }
  }

 private:
  enum State { kText, kOpen, kComment, kPI, kDecl, kCData, kDone };

  static bool prefixOf(std::string_view whole, std::string_view part) { return whole.substr(0, part.size()) == part; }
  static void blank(std::string& out, std::string_view s) {
    for (char c : s) out += isXMLBlank(c) ? c : ' ';
  }

  void step(char c, std::string& out) {
    ++offset_;
    switch (state_) {
      case kDone:
        out += c;
        return;
      case kText:
        if (c == '<') {
          pending_.assign(1, '<');
          state_ = kOpen;
        } else if (offset_ <= 3 && bom_ == offset_ - 1 && static_cast<unsigned char>(c) == kBOM[offset_ - 1]) {
          out += c;  // a UTF-8 byte order mark stays
          ++bom_;
        } else {
          out += isXMLBlank(c) ? c : ' ';
        }
        return;
      case kOpen:
        pending_ += c;
        classify(out);
        return;
      case kComment:
        out += c;
        roll(c);
        if (tail_ == "-->") state_ = kText;
        return;
      case kPI:
        pending_ += c;
        if (pending_.size() >= 4 && pending_.ends_with("?>")) {
          // A declaration anywhere but at the start is passed over too.
          bool misplacedDecl = declStart_ > bom_ && (pending_.starts_with("<?xml ") || pending_.starts_with("<?xml\t") ||
                                                  pending_.starts_with("<?xml\r") || pending_.starts_with("<?xml\n"));
          if (misplacedDecl) {
            blank(out, pending_);
          } else {
            out += pending_;
          }
          pending_.clear();
          state_ = kText;
        }
        return;
      case kDecl:
        out += c;
        if (quote_) {
          if (c == quote_) quote_ = 0;
        } else if (c == '"' || c == '\'') {
          quote_ = c;
        } else if (c == '[') {
          ++depth_;
        } else if (c == ']') {
          if (depth_ > 0) --depth_;
        } else if (c == '>' && depth_ == 0) {
          state_ = kText;
        }
        return;
      case kCData:
        out += isXMLBlank(c) ? c : ' ';
        roll(c);
        if (tail_ == "]]>") state_ = kText;
        return;
    }
  }

  // Decides what the markup begun by pending_ is, once enough is known.
  void classify(std::string& out) {
    const std::string_view p = pending_;
    if (p[1] == '?') {
      declStart_ = offset_ - 2;
      state_ = kPI;
      return;
    }
    if (p[1] != '!') {
      out += pending_;
      state_ = kDone;
      return;
    }
    if (prefixOf("<!--", p)) {
      if (p.size() == 4) {
        out += pending_;
        tail_.clear();
        state_ = kComment;
      }
      return;
    }
    if (prefixOf("<![CDATA[", p)) {
      if (p.size() == 9) {
        blank(out, pending_);
        tail_.clear();
        state_ = kCData;
      }
      return;
    }
    // A document type or other declaration: the tokenizer judges it.
    out += pending_;
    quote_ = 0;
    depth_ = 0;
    state_ = kDecl;
    // The byte just read may already matter to the declaration's structure.
    pending_.clear();
    char c = p.back();
    if (c == '>') state_ = kText;
    if (c == '[') depth_ = 1;
    if (c == '"' || c == '\'') quote_ = c;
  }

  void roll(char c) {
    tail_ += c;
    if (tail_.size() > 3) tail_.erase(0, 1);
  }

  static constexpr unsigned char kBOM[3] = {0xEF, 0xBB, 0xBF};
  State state_ = kText;
  std::string pending_;
  std::string tail_;  // the last three bytes of a comment or CDATA section
  size_t bom_ = 0;  // bytes of a leading UTF-8 byte order mark
  char quote_ = 0;
  int depth_ = 0;
  size_t offset_ = 0;
  size_t declStart_ = 0;
};

struct parseState {
  XML_Parser parser = nullptr;
  std::string rootTag;
  bool found = false;
};

void XMLCALL onStart(void* userData, const XML_Char* name, const XML_Char**) {
  auto* st = static_cast<parseState*>(userData);
  std::string_view n(name);
  // The local name: the part after the prefix, when both are present.
  size_t colon = n.find(':');
  if (colon != std::string_view::npos && colon >= 1 && colon + 1 < n.size())
    n.remove_prefix(colon + 1);
  st->rootTag = std::string(n);
  st->found = true;
  XML_StopParser(st->parser, XML_FALSE);
}

struct parserFree {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

}  // namespace

bool IsAcceptedRootTag(std::string_view tag) {
  for (auto t : kRootTags) {
    if (t == tag) return true;
  }
  return false;
}

namespace {

// Size of each read from the document.
constexpr size_t kRead = 64 * 1024;

// The bytes of a document read so far and not yet handed on, refilled from
// the reader. Reading stops at the end or once more than maxBytes were read.
class source {
 public:
  source(const Reader& read, size_t maxBytes) : read_(read), maxBytes_(maxBytes) {}

  // Appends the next piece (keeps the bytes not yet consumed). False when
  // nothing more may be read: at the end, past the limit or on an error.
  bool Fill(error& err) {
    if (eof_ || over_) return false;
    if (maxBytes_ != 0 && total_ > maxBytes_) {
      over_ = true;
      return false;
    }
    buf_.erase(0, pos_);
    pos_ = 0;
    const size_t old = buf_.size();
    buf_.resize(old + kRead);
    auto [n, rerr] = read_(buf_.data() + old, kRead);
    if (rerr || n > kRead) n = 0;
    buf_.resize(old + n);
    total_ += n;
    if (rerr) {
      err = rerr;
      return false;
    }
    if (n == 0) eof_ = true;
    return n != 0;
  }
  std::string_view Rest() const { return std::string_view(buf_).substr(pos_); }
  void Consume(size_t n) { pos_ += n; }
  // Every byte of the document has been read (and not only up to the limit).
  bool AtEnd() const { return eof_; }
  bool Over() const { return over_; }

 private:
  const Reader& read_;
  const size_t maxBytes_;
  std::string buf_;
  size_t pos_ = 0;
  size_t total_ = 0;
  bool eof_ = false;
  bool over_ = false;
};

// Whether `s` might still grow into the start of an XML declaration whose
// end "?>" has not been read yet.
bool declarationIncomplete(std::string_view s) {
  if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
  constexpr std::string_view kOpen = "<?xml";
  if (s.size() < kOpen.size()) return kOpen.substr(0, s.size()) == s;
  return s.substr(0, kOpen.size()) == kOpen && s.find("?>") == std::string_view::npos;
}

}  // namespace

errors::Result<std::string> FindRootTag(const Reader& read, size_t maxBytes) {
  const errors::Op op("xml.GetRootTag");
  source src(read, maxBytes);
  error rerr;
  // The head: enough to judge a byte order mark and the declaration's label.
  while ((src.Rest().size() < 4 || declarationIncomplete(src.Rest())) && src.Fill(rerr)) {
  }
  if (rerr) return {{}, errors::E(op, rerr)};
  if (src.Rest().empty() && src.AtEnd()) return {{}, errors::E(op, "XML is empty")};

  const std::string_view head = src.Rest();
  std::unique_ptr<decoder> dec;
  auto label = declaredEncoding(head);
  if (label) {
    if (!EncodingName(*label)) return {{}, errors::E(op, errors::Errorf("xml: unsupported charset: %q", *label))};
    std::string why;
    dec = NewDecoder(*label, why);
    if (!dec && !why.empty()) return {{}, errors::E(op, errors::Errorf("xml: opening charset %q: %v", *label, why))};
    // A UTF-8 byte order mark outranks the declared label, as in the
    // Standard's decode.
    if (head.substr(0, 3) == "\xEF\xBB\xBF") dec.reset();
  }

  // Once the label has been honoured the tokenizer is told the text is UTF-8,
  // which overrides the declaration it will still read.
  std::unique_ptr<XML_ParserStruct, parserFree> parser(XML_ParserCreate(label ? "UTF-8" : nullptr));
  if (!parser) return {{}, errors::E(op, "xml: out of memory")};
  parseState st;
  st.parser = parser.get();
  XML_SetUserData(parser.get(), &st);
  XML_SetStartElementHandler(parser.get(), onStart);

  // Documents in UTF-16 or UTF-32 are left to the tokenizer's own detection;
  // the filter reads bytes as ASCII-compatible text.
  const std::string_view first4 = head.substr(0, 4);
  const bool asciiCompatible = dec != nullptr || (first4.find('\0') == std::string_view::npos &&
                                                  !first4.starts_with("\xFE\xFF") && !first4.starts_with("\xFF\xFE"));
  prologFilter filter;
  std::string filtered;
  std::string decoded;

  for (;;) {
    if (src.Rest().empty() && !src.Fill(rerr) && rerr) return {{}, errors::E(op, rerr)};
    const bool lastBytes = src.AtEnd();
    std::string_view in = src.Rest();
    std::string_view piece;
    if (dec) {
      decoded.clear();
      const size_t before = in.size();
      dec->Decode(in, decoded, kChunk, lastBytes);
      src.Consume(before - in.size());
      // A sequence cut off at the end of what was read: fetch the rest first.
      if (decoded.empty() && !in.empty() && !lastBytes) {
        if (!src.Fill(rerr)) {
          if (rerr) return {{}, errors::E(op, rerr)};
          if (src.Over()) return {{}, errors::E(op, "failed to find root tag")};
        }
        continue;
      }
      piece = decoded;
    } else {
      piece = in.substr(0, kChunk);
      src.Consume(piece.size());
    }
    const bool final = lastBytes && src.Rest().empty();
    if (asciiCompatible) {
      filtered.clear();
      filter.Apply(piece, final, filtered);
      piece = filtered;
    }
    XML_Status status = XML_Parse(parser.get(), piece.data(), static_cast<int>(piece.size()), final);
    if (st.found) return {st.rootTag, {}};
    if (status == XML_STATUS_ERROR) {
      XML_Error code = XML_GetErrorCode(parser.get());
      // The input ended before any element: a prolog of blanks, comments or
      // declarations only.
      if (code == XML_ERROR_NO_ELEMENTS) return {{}, errors::E(op, "failed to find root tag")};
      return {{}, errors::E(op, errors::Errorf("XML syntax error on line %v, column %v: %v",
                                               XML_GetCurrentLineNumber(parser.get()),
                                               XML_GetCurrentColumnNumber(parser.get()), XML_ErrorString(code)))};
    }
    if (final) return {{}, errors::E(op, "failed to find root tag")};
    // Everything read so far was handed on, and the limit forbids reading on.
    if (src.Rest().empty() && src.Over()) return {{}, errors::E(op, "failed to find root tag")};
  }
}

error XML::GetRootTag() {
  size_t off = 0;
  auto [tag, err] = FindRootTag(
      [this, &off](char* buf, size_t n) -> errors::Result<size_t> {
        size_t k = std::min(n, Content.size() - off);
        Content.copy(buf, k, off);
        off += k;
        return {k, {}};
      },
      0);
  if (err) return err;
  RootTag = std::move(tag);
  return {};
}

errors::Result<std::string> xmlValidator::Validate() {
  const errors::Op op("xml.Validate");
  if (read_) {
    auto [tag, err] = FindRootTag(read_, maxBytes_);
    if (err) return {{}, errors::E(op, err)};
    xml_.RootTag = std::move(tag);
  } else if (auto err = xml_.GetRootTag()) {
    return {{}, errors::E(op, err)};
  }
  if (IsAcceptedRootTag(xml_.RootTag)) return {xml_.RootTag, {}};
  return {xml_.RootTag, errors::E(op, "invalid XML Root Tag")};
}

xmlValidator NewValidator(std::string content) { return xmlValidator(std::move(content)); }
xmlValidator NewValidator(Reader read, size_t maxBytes) { return xmlValidator(std::move(read), maxBytes); }

}  // namespace dorvane::validation::xml
