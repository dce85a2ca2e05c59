// Decoders chosen by the labels of the WHATWG Encoding Standard, producing
// UTF-8 for the XML tokenizer.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace dorvane::validation::xml {

class decoder {
 public:
  virtual ~decoder() = default;
  // Converts a prefix of `in` (advancing it) and appends the UTF-8 text to
  // `out`, at most about `limit` bytes per call so that the caller can stop
  // early. Invalid input becomes U+FFFD, as the Standard's decoders do.
  // `final` says that `in` reaches the end of the document; otherwise a
  // sequence cut off at the end of `in` is left there for the caller to
  // complete with the next bytes.
  virtual void Decode(std::string_view& in, std::string& out, size_t limit, bool final) = 0;
};

// The Standard's name of the encoding that `label` denotes (surrounding
// ASCII blanks and letter case ignored), or nullptr when the label is unknown.
const char* EncodingName(std::string_view label);

// A decoder for the label; nullptr for UTF-8 (no conversion needed) and for
// unknown labels (tell them apart with EncodingName). `err` receives a reason
// when the system lacks the converter.
std::unique_ptr<decoder> NewDecoder(std::string_view label, std::string& err);

}  // namespace dorvane::validation::xml
