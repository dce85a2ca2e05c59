#include <cstdlib>
#include <istream>
#include <ostream>

#include "cmd/setup/setup.hpp"
#include "platform/platform.hpp"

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

error passwordFromInput(values& v, console& c) {
  if (v.passwordStdin) {
    // On a terminal the line would be echoed; the dialogue asks without echo.
    if (c.inIsTerminal) {
      return errors::New("-password-stdin: a entrada padrão é um terminal; use o modo interativo para digitar a senha");
    }
    std::string line;
    if (!std::getline(c.in, line)) line.clear();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Used exactly, like the option: only the line break is not part of it.
    v.password = std::move(line);
    return {};
  }
  if (v.password.empty()) {
    if (auto env = platform::GetEnv("DORVANE_PASSWORD"); env && !env->empty()) v.password = std::move(*env);
  }
  return {};
}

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
