#include <istream>
#include <ostream>

#include "cmd/setup/setup.hpp"

namespace dorvane::cmd::setup {

namespace {

std::string trimSpace(std::string s) {
  const char* blanks = " \t\n\r\v\f";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

// One answer line; a last line without a line break counts, and at the end
// of input the answer is empty.
std::string readAnswer(console& c) {
  c.out << std::flush;
  std::string line;
  if (!std::getline(c.in, line)) line.clear();
  return trimSpace(std::move(line));
}

}  // namespace

errors::Result<values> collectInteractive(values v, console& c) {
  c.out << "=== Configuração do Dorvane ===\n\n";

  if (!v.email.empty()) {
    c.out << "Email: " << v.email << "\n";
  } else {
    c.out << "Email: ";
    v.email = readAnswer(c);
  }

  if (v.password.empty()) {
    c.out << "Senha: " << std::flush;
    auto [password, err] = c.readPassword ? c.readPassword() : errors::Result<std::string>{{}, errors::New("no console")};
    if (err) return {{}, errors::New("Erro ao ler senha:" + err.Error())};
    v.password = trimSpace(std::move(password));
    c.out << "\n";
  }

  c.out << "Pasta de Upload [" << v.uploadDir << "]: ";
  if (std::string a = readAnswer(c); !a.empty()) v.uploadDir = std::move(a);
  c.out << "Pasta de Download [" << v.downloadDir << "]: ";
  if (std::string a = readAnswer(c); !a.empty()) v.downloadDir = std::move(a);
  c.out << "\n" << std::flush;
  return {std::move(v), {}};
}

}  // namespace dorvane::cmd::setup
