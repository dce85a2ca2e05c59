/*
 * Checks the login with the server and writes the service's config.json. authenticate only proves
 * that the email and password are accepted and keeps nothing of the answer. saveConfig therefore
 * logs in again, lays the credentials, permissions and chosen folders over a loaded base
 * configuration, and replaces the file in the data folder.
 */
#include <filesystem>
#include <ostream>

#include "app/setup_config.hpp"
#include "cmd/setup/setup.hpp"
#include "impl/services/auth/auth.hpp"
#include "storage/config/json.hpp"
#include "util/u8path.hpp"

namespace dorvane::cmd::setup {

namespace {

namespace config = storage::config;
namespace authsvc = dorvane::services::auth;

constexpr util::Duration kLoginTimeout = std::chrono::seconds(60);

errors::Result<std::shared_ptr<authsvc::Service>> newClient(const values& v) {
  return impl::services::auth::NewClient(v.authEndpoint, kLoginTimeout);
}

}  // namespace

std::string configFilePath(const std::string& dataDir) {
  return util::U8String(util::U8Path(dataDir) / "config.json");
}

error authenticate(const values& v, console& c) {
  c.out << "Autenticando...\n" << std::flush;
  // A client that cannot be built (no or a broken endpoint) says so itself.
  auto [client, cerr] = newClient(v);
  if (cerr) return cerr;
  auto [resp, err] = client->Authenticate(v.email, v.password);
  if (err) return errors::Errorf("falha na autenticação: %w", err);
  // A call that went through can still carry a refusal; the server's own message is then shown.
  if (!resp.Success) return errors::Errorf("autenticação falhou: %s", resp.Message);
  c.out << "✓ Autenticação realizada com sucesso\n" << std::flush;
  return {};
}

error saveConfig(const values& v, console& c) {
  c.out << "Salvando configuração...\n" << std::flush;
  auto [client, cerr] = newClient(v);
  if (cerr) return cerr;
  auto [resp, err] = client->Authenticate(v.email, v.password);
  if (err) return errors::Errorf("erro ao obter token: %w", err);
  // The record is written as authenticated, and the service takes a new
  // login's credentials over the ones it holds: only an accepted login with
  // credentials may reach the file.
  if (!resp.Success) return errors::Errorf("autenticação falhou: %s", resp.Message);
  if (!resp.Auth.AuthToken || resp.Auth.Hash.empty() || resp.Auth.PairingToken.empty()) {
    return errors::New("autenticação falhou: o servidor não enviou as credenciais do cliente");
  }

  config::Config cfg;
  if (auto lerr = app::LoadSetupConfig(cfg); lerr) {
    // Wrapped as programEnd so that run's fail returns this status without printing another line.
    return error(std::make_shared<const programEnd>(app::ReportSetupConfigFailure(lerr, c.out, c.err)));
  }
  // The cast limits the assignment to the Auth base part; the two account identifiers lie outside
  // it and are copied separately.
  static_cast<config::Auth&>(cfg.Authentication) = resp.Auth;
  cfg.Authentication.AccountID = resp.AccountID;
  cfg.Authentication.AccountantID = resp.AccountantID;
  cfg.Authenticated = true;
  // Replaces the whole list. If the service's folder table holds only /a and this names /b,
  // syncConfigFromFile finds the table outdated, clears it and writes /b as never indexed.
  cfg.Upload.Folders = {v.uploadDir};
  cfg.Upload.CanUpload = resp.CanUpload;
  cfg.Download.Folder = v.downloadDir;
  cfg.Download.CanDownload = resp.CanDownload;
  cfg.Client.WebDetailLink = resp.ClientDetailLink;
  cfg.Client.UserEmail = v.email;
  cfg.IsNewPlansPackaging = resp.IsNewPlansPackaging;

  std::string text;
  try {
    text = config::ToIndentedJSON(cfg);
  } catch (const std::exception& e) {
    return errors::Errorf("erro ao serializar configuração: %w", e.what());
  }
  if (auto ferr = ensureFolderExists(v.dataDir); ferr) return errors::Errorf("erro ao criar diretório de dados: %w", ferr);
  std::string path = configFilePath(v.dataDir);
  bool created = false;
  // Mode 0600 keeps the credentials readable by the owner only. created stays false if the file
  // could not be opened, and is true when writing or committing failed, which picks the message.
  if (auto werr = replaceFile(path, text, 0600, &created); werr) {
    if (!created) return errors::Errorf("erro ao criar arquivo de configuração: %w", werr);
    return errors::Errorf("erro ao escrever arquivo de configuração: %w", werr);
  }
  c.out << "✓ Configuração salva em: " << path << "\n" << std::flush;
  return {};
}

}  // namespace dorvane::cmd::setup
