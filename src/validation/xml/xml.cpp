#include "validation/xml/xml.hpp"

#include <expat.h>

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

error XML::GetRootTag() {
  const errors::Op op("xml.GetRootTag");
  if (Content.empty()) return errors::E(op, "XML is empty");

  std::unique_ptr<decoder> dec;
  auto label = declaredEncoding(Content);
  if (label) {
    if (!EncodingName(*label))
      return errors::E(op, errors::Errorf("xml: unsupported charset: %q", *label));
    std::string why;
    dec = NewDecoder(*label, why);
    if (!dec && !why.empty())
      return errors::E(op, errors::Errorf("xml: opening charset %q: %v", *label, why));
    // A UTF-8 byte order mark outranks the declared label, as in the
    // Standard's decode.
    if (std::string_view(Content).substr(0, 3) == "\xEF\xBB\xBF") dec.reset();
  }

  // Once the label has been honoured the tokenizer is told the text is UTF-8,
  // which overrides the declaration it will still read.
  std::unique_ptr<XML_ParserStruct, parserFree> parser(XML_ParserCreate(label ? "UTF-8" : nullptr));
  if (!parser) return errors::E(op, "xml: out of memory");
  parseState st;
  st.parser = parser.get();
  XML_SetUserData(parser.get(), &st);
  XML_SetStartElementHandler(parser.get(), onStart);

  std::string_view in = Content;
  std::string buf;
  for (;;) {
    std::string_view piece;
    if (dec) {
      buf.clear();
      dec->Decode(in, buf, kChunk);
      piece = buf;
    } else {
      piece = in.substr(0, kChunk);
      in.remove_prefix(piece.size());
    }
    const bool final = in.empty();
    XML_Status status =
        XML_Parse(parser.get(), piece.data(), static_cast<int>(piece.size()), final);
    if (st.found) {
      RootTag = st.rootTag;
      return {};
    }
    if (status == XML_STATUS_ERROR) {
      XML_Error code = XML_GetErrorCode(parser.get());
      // The input ended before any element: a prolog of blanks, comments or
      // declarations only.
      if (code == XML_ERROR_NO_ELEMENTS) return errors::E(op, "failed to find root tag");
      return errors::E(
          op, errors::Errorf("XML syntax error on line %v, column %v: %v",
                             XML_GetCurrentLineNumber(parser.get()),
                             XML_GetCurrentColumnNumber(parser.get()), XML_ErrorString(code)));
    }
    if (final) return errors::E(op, "failed to find root tag");
  }
}

errors::Result<std::string> xmlValidator::Validate() {
  const errors::Op op("xml.Validate");
  if (auto err = xml_.GetRootTag()) return {{}, errors::E(op, err)};
  if (IsAcceptedRootTag(xml_.RootTag)) return {xml_.RootTag, {}};
  return {xml_.RootTag, errors::E(op, "invalid XML Root Tag")};
}

xmlValidator NewValidator(std::string content) { return xmlValidator(std::move(content)); }

}  // namespace dorvane::validation::xml
