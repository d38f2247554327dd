/*
 * Turns JSON into the service's settings, as a patch on those in force. apply_config works on a
 * copy and assigns it only when the whole document has been read, so a bad entry changes nothing.
 * The readers above it report errors by throwing, whether from nlohmann or their own checks, and
 * apply_config turns these into one failed Status.
 */
#include "tools/devservice/service_config.h"

#include <fmt/format.h>

namespace tamberol::devtools {
namespace {

using nlohmann::json;

// Treats a missing key and null alike. A value of the wrong type throws instead of falling back to
// the default.
template <typename T>
std::optional<T> opt(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}

FaultKind fault_kind(const std::string& name) {
  static const std::map<std::string, FaultKind> kinds = {
      {"status", FaultKind::status},   {"drop", FaultKind::drop},       {"truncate", FaultKind::truncate},
      {"extend", FaultKind::extend},   {"corrupt", FaultKind::corrupt}, {"slow", FaultKind::slow}};
  auto it = kinds.find(name);
  if (it == kinds.end()) throw std::invalid_argument(fmt::format("unknown fault kind {}", name));
  return it->second;
}

FaultRule read_fault(const json& j) {
  FaultRule r;
  r.path = j.at("path").get<std::string>();
  r.method = opt<std::string>(j, "method");
  // An entry with only a path is therefore a 503 for every method, without a limit on uses.
  r.kind = fault_kind(opt<std::string>(j, "kind").value_or("status"));
  r.count = opt<uint64_t>(j, "count");
  r.status = opt<int>(j, "status").value_or(503);
  r.body = opt<std::string>(j, "body").value_or("injected fault\n");
  r.after_bytes = opt<uint64_t>(j, "after_bytes").value_or(0);
  r.extra_bytes = opt<uint64_t>(j, "extra_bytes").value_or(1);
  r.offset = opt<uint64_t>(j, "offset");
  r.rate = opt<uint64_t>(j, "rate").value_or(65536);
  // The rate is a divisor when the reply is paced.
  if (r.rate == 0) throw std::invalid_argument("rate must be above 0");
  r.chunked = opt<bool>(j, "chunked").value_or(false);
  r.delay_ms = opt<uint64_t>(j, "delay_ms").value_or(0);
  if (r.status < 100 || r.status > 999) throw std::invalid_argument(fmt::format("status {} out of range", r.status));
  return r;
}

TestAccount read_account(const json& j) {
  TestAccount a;
  a.username = j.at("username").get<std::string>();
  a.password = j.at("password").get<std::string>();
  // Defaults derive from the name: "bob" gets "acc-bob" and "token-bob".
  a.account_id = opt<std::string>(j, "account_id").value_or("acc-" + a.username);
  a.display_name = opt<std::string>(j, "display_name");
  a.session_token = opt<std::string>(j, "session_token").value_or("token-" + a.username);
  a.expires_at = opt<std::string>(j, "expires_at");
  a.otp = opt<std::string>(j, "otp");
  // The object's presence is what refuses the account: an empty one already gives 403.
  if (auto it = j.find("refuse"); it != j.end() && !it->is_null()) {
    a.refuse_status = opt<int>(*it, "status").value_or(403);
    a.refuse_error = opt<std::string>(*it, "error");
    a.refuse_message = opt<std::string>(*it, "message");
  }
  return a;
}

UpdateRelease read_update(const json& j) {
  UpdateRelease u;
  u.version = j.at("version").get<std::string>();
  u.notes = opt<std::string>(j, "notes");
  u.pub_date = opt<std::string>(j, "pub_date");
  u.installer = j.at("installer").get<std::string>();
  // By default the signature lies beside the installer: "a.exe" gives "a.exe.minisig".
  u.signature = opt<std::string>(j, "signature").value_or(u.installer.string() + ".minisig");
  return u;
}

}  // namespace

core::Result<json> parse_json_text(std::string_view text, std::string_view what) {
  // Without exceptions, bad text yields a discarded value, caught together with valid JSON that is
  // not an object.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return core::fail(core::internal_error(fmt::format("{}: not a JSON object", what)));
  }
  return doc;
}

core::Status apply_config(const json& doc, ServiceConfig& config) {
  try {
    ServiceConfig next = config;
    if (auto it = doc.find("faults"); it != doc.end()) {
      // A list that is present replaces the old one whole, so [] removes all faults; a missing key
      // keeps them.
      next.faults.clear();
      for (const auto& f : it->get<std::vector<json>>()) next.faults.push_back(read_fault(f));
    }
    if (auto it = doc.find("accounts"); it != doc.end()) {
      next.accounts.clear();
      for (const auto& a : it->get<std::vector<json>>()) next.accounts.push_back(read_account(a));
    }
    if (auto it = doc.find("update"); it != doc.end()) {
      // null withdraws the update, whereas leaving the key out keeps it.
      next.update = it->is_null() ? std::nullopt : std::optional(read_update(*it));
    }
    if (auto it = doc.find("status"); it != doc.end()) {
      next.status.clear();
      for (const auto& [channel, s] : it->items()) {
        StatusOverride o;
        o.online = opt<bool>(s, "online").value_or(true);
        o.players = opt<uint64_t>(s, "players");
        o.age_secs = opt<int64_t>(s, "age_secs").value_or(0);
        next.status[channel] = o;
      }
    }
    // Here null changes nothing, as opt does not tell it from a missing key.
    if (auto p = opt<std::string>(doc, "login_path")) next.login_path = *p;
    config = std::move(next);
    return {};
  } catch (const std::exception& e) {
    return core::fail(core::internal_error(fmt::format("service configuration: {}", e.what())));
  }
}

}  // namespace tamberol::devtools
