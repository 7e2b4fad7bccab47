/*
 * Command-line front end to the gate. It reads options and one manifest file, builds the client
 * state from this installation with any overrides, runs the gate and prints the outcome as one
 * line of JSON. The exit status is 0 for help or a signature that checked out, 1 for a refused
 * manifest, and 2 for any usage or file problem.
 */
#include "ostrel/desktop/updater/gate_cli.hpp"

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include "ostrel/desktop/updater/device_id.hpp"
#include "ostrel/desktop/updater/gate.hpp"
#include "ostrel/update/release_settings.hpp"
#include "ostrel/update/utf8.hpp"

namespace ostrel::updater {
namespace {

int usage(std::ostream& err, const std::string& problem) {
  err << "ostrel update-gate: " << problem << "\nusage: ostrel " << kUpdateGateUsage << "\n";
  return 2;
}

}  // namespace

int run_update_gate_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::optional<std::string> key, device, version, channel, file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::optional<std::string>* slot = nullptr;
    // Each value option takes the next argument as its value; the "--name=value" form is not
    // matched here and is reported below as an unknown option.
    if (a == "--pinned-key") slot = &key;
    else if (a == "--device-id") slot = &device;
    else if (a == "--version") slot = &version;
    else if (a == "--channel") slot = &channel;
    else if (a == "-h" || a == "--help") {
      out << "usage: ostrel " << kUpdateGateUsage << "\n";
      return 0;
    }
    if (slot) {
      if (*slot) return usage(err, "option " + a + " given twice");
      if (i + 1 >= args.size()) return usage(err, "option " + a + " needs a value");
      *slot = args[++i];
      continue;
    }
    // A lone "-" is not an option: it names standard input as the manifest file.
    if (a.size() > 1 && a[0] == '-' && a != "-") return usage(err, "unknown option " + update::utf8::quoted(a));
    if (file) return usage(err, "only one MANIFEST_FILE may be given");
    file = a;
  }
  if (!file) return usage(err, "MANIFEST_FILE is missing");

  // A --device-id value replaces the computed identifier; version and channel overrides are then
  // applied to the result.
  update::ClientState client = this_install(device ? *device : device_id());
  if (version) {
    auto v = update::Version::parse(*version);
    if (!v) return usage(err, "--version: " + v.error().to_string());
    client.version = std::move(*v);
  }
  if (channel) {
    auto c = update::channel_from_name(*channel);
    if (!c) return usage(err, "--channel must be stable, beta or canary, not " + update::utf8::quoted(*channel));
    client.channel = *c;
  }

  std::string text;
  if (*file == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(*file, std::ios::binary);
    if (!in) return usage(err, "cannot open " + *file);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reading to the end sets eofbit and failbit, which is normal; only badbit means the read
    // itself failed.
    if (in.bad()) return usage(err, "cannot read " + *file);
  }

  // The note appears only when the built-in key is used, since --pinned-key replaces it.
  if (!key && update::kPinnedReleaseKeyIsDevelopmentKey) {
    err << "note: this build pins the development release key\n";
  }
  const GateOutcome outcome = gate(text, key ? *key : update::kPinnedReleaseKeyHex, client);
  out << to_json(outcome).dump() << "\n";
  return outcome.signature_ok ? 0 : 1;
}

}  // namespace ostrel::updater
