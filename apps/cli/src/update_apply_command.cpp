// `ostrel update-apply`: installs an update the way the desktop application's update_apply
// does (the gate first, then the updater's check, download, minisign check and install), for
// headless machines and release checks.

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include "ostrel/cli/command.hpp"
#include "ostrel/desktop/updater/apply.hpp"
#include "ostrel/update/utf8.hpp"
#include "ostrel/update/version.hpp"

namespace ostrel::cli {
namespace {

// Used both in every usage error and in the registration, so messages read "ostrel update-apply:
// ...".
constexpr std::string_view kName = "update-apply";

constexpr std::string_view kUsage = R"(Usage: ostrel update-apply [options] MANIFEST_FILE

Runs the update gate over the signed manifest in MANIFEST_FILE ("-" for standard input) and,
when it allows installing, has the updater check its endpoint, download the package, verify
its minisign signature and install it: an AppImage named by $APPIMAGE is replaced, otherwise
the Debian package is installed with pkexec dpkg -i. Without options it uses exactly the
desktop application's built-in settings.

Options:
  --pinned-key HEX          the release key's ML-DSA-87 verifying key in hexadecimal
                            (default: the key built into this program)
  --endpoint URL            where the updater reads the release document (default: the
                            built-in feed)
  --minisign-pubkey BASE64  the package-signing key: base64 of a minisign public-key file
                            (default: the built-in key)
  --device-id ID            installation identifier for the staged rollout (default: this
                            installation's)
  --version V               version of the installation (default: this build's)

Prints the outcome on standard output and exits 0, or prints the failure on standard error
and exits 1; 2 for a bad command line or an unreadable file.
)";

// Each field stays empty until its option is given. That lets run keep the built-in default, and
// parse detect a repeated option.
struct Options {
  std::optional<std::string> pinned_key, endpoint, pubkey, device_id, version, file;
};

// Fills `options` from `args`; returns an exit status when the command line ends the run.
std::optional<int> parse(std::span<const std::string> args, Options& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return kExitOk;
    }
    // Points at the field the option fills, so one branch handles every option that takes a value.
    std::optional<std::string>* slot = nullptr;
    if (a == "--pinned-key") slot = &options.pinned_key;
    else if (a == "--endpoint") slot = &options.endpoint;
    else if (a == "--minisign-pubkey") slot = &options.pubkey;
    else if (a == "--device-id") slot = &options.device_id;
    else if (a == "--version") slot = &options.version;
    if (slot != nullptr) {
      // A repeated option is refused rather than the last value winning.
      if (*slot) return usage_error(kName, "option " + a + " given twice");
      // The value is taken as it stands, even if it starts with '-'.
      if (i + 1 >= args.size()) return usage_error(kName, "option " + a + " needs a value");
      *slot = args[++i];
      continue;
    }
    // A lone "-" is not an option. It falls through as the file name that means standard input.
    if (a.size() > 1 && a[0] == '-') return usage_error(kName, "unknown option " + update::utf8::quoted(a));
    // Only one positional argument is allowed.
    if (options.file) return usage_error(kName, "only one MANIFEST_FILE may be given");
    options.file = a;
  }
  if (!options.file) return usage_error(kName, "MANIFEST_FILE is missing");
  return std::nullopt;
}

std::optional<std::string> read_manifest(const std::string& file) {
  // Standard input is read to its end, with no error check.
  if (file == "-") return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened yields nullopt, which run turns into exit status 2 ("cannot read
  // ...").
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Only bad() counts as failure. Reaching end of file while reading to the end sets eof and fail,
  // which is expected here.
  if (in.bad()) return std::nullopt;
  return text;
}

int run(std::span<const std::string> args) {
  Options o;
  if (auto status = parse(args, o)) return *status;

  // Starts from the desktop application's settings and replaces only the values given on the
  // command line.
  updater::ApplySettings settings = updater::built_in_apply_settings();
  if (o.pinned_key) settings.pinned_key_hex = *o.pinned_key;
  if (o.endpoint) settings.facility.endpoint = *o.endpoint;
  if (o.pubkey) settings.facility.pubkey_base64 = *o.pubkey;
  if (o.device_id) settings.client.device_id = *o.device_id;
  if (o.version) {
    // Parsed before the manifest is read, so a bad version exits 2 without touching the file.
    auto v = update::Version::parse(*o.version);
    if (!v) return usage_error(kName, "--version: " + v.error().to_string());
    // Stored twice: the parsed version for the client, and the original text for the facility.
    settings.client.version = std::move(*v);
    settings.facility.current_version = *o.version;
  }

  const auto text = read_manifest(*o.file);
  if (!text) return usage_error(kName, "cannot read " + *o.file);

  // r.text goes to standard output on success and to standard error on failure. r.ok also picks
  // exit status 0 or 1.
  const updater::ApplyResult r = updater::update_apply(*text, settings);
  (r.ok ? std::cout : std::cerr) << r.text << "\n";
  return r.ok ? kExitOk : kExitFailure;
}

const Registration reg{{kName, "install an update after the update gate allowed it", kUsage, &run}};

}  // namespace
}  // namespace ostrel::cli
