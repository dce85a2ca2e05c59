// Cost of the per-file checks of indexing: the root tag of a large XML
// document (only its start is read) and the streamed MD5 of a file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "impl/filesystem/checksum/checksum.hpp"
#include "validation/xml/xml.hpp"

namespace {

using namespace dorvane;

// The loop appends whole det elements until the text holds at least size bytes, and the closing
// tags come after it, so the result is a little longer than size and stays well formed.
std::string document(size_t size, bool latin1) {
  // The byte E3 followed by a plain "o" is valid ISO-8859-1 but not valid UTF-8, so this text
  // cannot pass as UTF-8.
  std::string s = latin1 ? "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!-- Emiss\xE3o -->\n"
                         : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe><infNFe>";
  while (s.size() < size) s += "<det nItem=\"1\"><prod><xProd>PRODUTO</xProd></prod></det>";
  s += "</infNFe></NFe></nfeProc>";
  return s;
}

void BM_ValidateUTF8(benchmark::State& state) {
  // Built before the loop, so that only the validation is timed.
  const std::string doc = document(static_cast<size_t>(state.range(0)), false);
  for (auto _ : state) {
    auto v = validation::xml::NewValidator(doc);
    auto [tag, err] = v.Validate();
    if (err) state.SkipWithError(err.Error().c_str());
    benchmark::DoNotOptimize(tag);
  }
}
// The sizes are 4096 and 2097152 bytes; close times for both show that the cost does not follow
// the document's length.
BENCHMARK(BM_ValidateUTF8)->Arg(4 << 10)->Arg(2 << 20);

void BM_ValidateLatin1(benchmark::State& state) {
  const std::string doc = document(static_cast<size_t>(state.range(0)), true);
  for (auto _ : state) {
    auto v = validation::xml::NewValidator(doc);
    auto [tag, err] = v.Validate();
    if (err) state.SkipWithError(err.Error().c_str());
    benchmark::DoNotOptimize(tag);
  }
}
BENCHMARK(BM_ValidateLatin1)->Arg(4 << 10)->Arg(2 << 20);

void BM_Checksum(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "dorvane-bench-XXXXXX").string();
  // mkdtemp writes the generated name over the six X characters, so it needs the string's own
  // writable buffer.
  if (!::mkdtemp(dir.data())) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string path = dir + "/nota.xml";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Generate opens it.
  std::ofstream(path, std::ios::binary) << document(static_cast<size_t>(state.range(0)), false);
  for (auto _ : state) {
    auto [sum, err] = impl::filesystem::checksum::Generate(path);
    if (err) state.SkipWithError(err.Error().c_str());
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Checksum)->Arg(4 << 10)->Arg(2 << 20);

}  // namespace

BENCHMARK_MAIN();
