/*
 * Implements the ostrel-release commands: keygen writes a fresh release seed to a new owner-only
 * file and prints the verifying key in hex, sign checks a manifest body and prints its signed
 * envelope, and verify checks an envelope against a hex key the way installations do. run picks
 * the command from the first argument. Each command then splits the rest with split_args, which
 * accepts only that command's listed "--name value" options, and answers any usage error with
 * kExitUsage and the usage text. Files are read whole by read_file, except the seed, which
 * read_seed reads straight into SecretBytes. Results go to `out` and errors to `err`.
 */
#include "release_tool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "ostrel/common/hex.hpp"
#include "ostrel/common/secret.hpp"
#include "ostrel/crypto/sig.hpp"
#include "ostrel/update/manifest.hpp"
#include "ostrel/update/utf8.hpp"

namespace ostrel::release {
namespace {

// Shown on err after each usage error, and on out for help.
constexpr const char* kUsage =
    "usage:\n"
    "  ostrel-release keygen --out SEED_FILE\n"
    "      make a release key: the 32-byte ML-DSA-87 seed goes to SEED_FILE (mode 0600, never\n"
    "      overwritten), the verifying key is printed in hex\n"
    "  ostrel-release sign --key SEED_FILE --key-id ID BODY_FILE\n"
    "      print the signed envelope of the manifest in BODY_FILE (its bytes signed exactly)\n"
    "  ostrel-release verify --pubkey HEX SIGNED_FILE\n"
    "      check an envelope against a verifying key as installations do\n";

// Printed both for a bad signature and, followed by a further line, for a signed body that is not
// a valid manifest, so both refusals begin alike.
constexpr const char* kRefusal =
    "manifest ML-DSA signature did NOT verify against the pinned release key \xe2\x80\x94 refusing";

// Options of one command: "--name value" pairs and positional arguments.
struct CommandLine {
  // Options in the order given; split_args lets each name appear at most once.
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> positional;
  // Non-empty once parsing stopped early; options and positional then hold only what came before.
  std::string error;

  // Linear search for the value of `name`; nothing if it was not given.
  std::optional<std::string> option(std::string_view name) const {
    for (const auto& [k, v] : options) {
      if (k == name) return v;
    }
    return std::nullopt;
  }
};

// Splits everything after the command name. Only names in `known` are accepted, each once, and
// each takes the next argument as its value even if that starts with "--". After a bare "--",
// every remaining argument is positional. For {"sign", "--key", "k", "--key-id", "7", "body.json"}
// the result is key=k, key-id=7 and positional body.json.
CommandLine split_args(const std::vector<std::string>& args, std::initializer_list<std::string_view> known) {
  CommandLine cl;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      cl.positional.insert(cl.positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // A single "-" or "-x" falls through as positional, since only "--" followed by a name counts
    // as an option.
    if (a.size() > 2 && a.starts_with("--")) {
      const std::string name = a.substr(2);
      bool is_known = false;
      for (auto k : known) is_known = is_known || k == name;
      if (!is_known) {
        cl.error = "unknown option " + a;
        return cl;
      }
      if (cl.option(name)) {
        cl.error = "option " + a + " given twice";
        return cl;
      }
      if (i + 1 >= args.size()) {
        cl.error = "option " + a + " needs a value";
        return cl;
      }
      cl.options.emplace_back(name, args[++i]);
    } else {
      cl.positional.push_back(a);
    }
  }
  return cl;
}

std::string errno_text(int e) { return std::strerror(e); }

// Reads a whole file as bytes. Nothing on failure, with the reason in `why`.
std::optional<std::string> read_file(const std::string& path, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "cannot open " + path + ": " + errno_text(errno);
    return std::nullopt;
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // bad() marks a read error; reaching end of file alone does not fail.
  if (in.bad()) {
    why = "cannot read " + path;
    return std::nullopt;
  }
  return data;
}

// The seed file: exactly 32 bytes, held only in wiping storage.
std::optional<SecretBytes> read_seed(const std::string& path, std::string& why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = "cannot open key file " + path + ": " + errno_text(errno);
    return std::nullopt;
  }
  SecretBytes seed(sig::kSeedLen + 1);  // one spare byte shows a file that is too long
  std::size_t got = 0;
  // Reads until 33 bytes are in or the file ends, retrying reads cut short by a signal. A 32-byte
  // file ends with got at 32; a 40-byte file stops at 33 and is refused below.
  while (got < seed.size()) {
    const ssize_t n = ::read(fd, seed.data() + got, seed.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = "cannot read key file " + path + ": " + errno_text(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != sig::kSeedLen) {
    why = "key file " + path + " does not hold a 32-byte seed";
    return std::nullopt;
  }
  // Drops the spare byte so the returned seed is exactly kSeedLen long.
  seed.resize(sig::kSeedLen);
  return seed;
}

// Generates the key pair before touching the file, then writes the seed and prints the verifying
// key only after the seed has been written, synced and closed without error.
int keygen(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const CommandLine cl = split_args(args, {"out"});
  if (!cl.error.empty() || !cl.positional.empty() || !cl.option("out")) {
    err << (cl.error.empty() ? "keygen takes exactly --out SEED_FILE" : cl.error) << "\n" << kUsage;
    return kExitUsage;
  }
  const std::string path = *cl.option("out");
  sig::SigKeypair kp = sig::ultra::generate();

  // O_EXCL: an existing file may be the only copy of a release key; never replace it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    err << "cannot create " << path << ": " << errno_text(errno) << "\n";
    return kExitFailed;
  }
  int failure = ::fchmod(fd, 0600) == 0 ? 0 : errno;  // whatever the umask
  std::size_t put = 0;
  // Each write may be partial, so the loop resumes at `put`.
  while (failure == 0 && put < kp.secret.size()) {
    const ssize_t n = ::write(fd, kp.secret.data() + put, kp.secret.size() - put);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes becomes EIO, so the loop cannot spin forever.
    if (n <= 0) {
      failure = n < 0 ? errno : EIO;
      break;
    }
    put += static_cast<std::size_t>(n);
  }
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  // A close error counts only when nothing failed before; an earlier errno is kept.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    // A partial seed is worse than none: it would sign with a key nobody published.
    ::unlink(path.c_str());
    err << "cannot write " << path << ": " << errno_text(failure) << "\n";
    return kExitFailed;
  }
  out << hex::encode(kp.public_key) << "\n";
  return kExitOk;
}

// Checks the body before the key: it must be UTF-8 and parse as a manifest, and only then is the
// seed read and the body's exact bytes signed under the given key id.
int sign(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const CommandLine cl = split_args(args, {"key", "key-id"});
  if (!cl.error.empty() || cl.positional.size() != 1 || !cl.option("key") || !cl.option("key-id")) {
    err << (cl.error.empty() ? "sign takes --key SEED_FILE --key-id ID and one BODY_FILE" : cl.error) << "\n"
        << kUsage;
    return kExitUsage;
  }
  std::string why;
  auto body = read_file(cl.positional[0], why);
  if (!body) {
    err << why << "\n";
    return kExitFailed;
  }
  // Installations refuse an envelope whose body they cannot read as if its signature were
  // bad, so such a body is not worth signing.
  if (!update::utf8::is_valid(*body)) {
    err << cl.positional[0] << " is not UTF-8 text\n";
    return kExitFailed;
  }
  if (auto m = update::Manifest::from_json(*body); !m) {
    err << cl.positional[0] << " is not a valid manifest: " << m.error().to_string() << "\n";
    return kExitFailed;
  }
  auto seed = read_seed(*cl.option("key"), why);
  if (!seed) {
    err << why << "\n";
    return kExitFailed;
  }
  // The body is moved in unchanged; the manifest parsed above serves only as a check.
  auto envelope = update::SignedManifest::sign(seed->bytes(), std::move(*body), *cl.option("key-id"));
  if (!envelope) {
    err << envelope.error().to_string() << "\n";
    return kExitFailed;
  }
  auto text = envelope->to_json();
  if (!text) {
    err << text.error().to_string() << "\n";
    return kExitFailed;
  }
  out << *text << "\n";
  return kExitOk;
}

// Follows an installation's order: decode the key, parse the envelope, check the signature, and
// only then read the signed body as a manifest.
int verify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const CommandLine cl = split_args(args, {"pubkey"});
  if (!cl.error.empty() || cl.positional.size() != 1 || !cl.option("pubkey")) {
    err << (cl.error.empty() ? "verify takes --pubkey HEX and one SIGNED_FILE" : cl.error) << "\n" << kUsage;
    return kExitUsage;
  }
  // A key that is not valid hex is a usage error with kExitUsage; an unreadable file or a bad
  // signature gives kExitFailed.
  auto key = hex::decode(update::utf8::trim(*cl.option("pubkey")));
  if (!key) {
    err << "verifying key is not valid hex: " << key.error() << "\n";
    return kExitUsage;
  }
  std::string why;
  auto text = read_file(cl.positional[0], why);
  if (!text) {
    err << why << "\n";
    return kExitFailed;
  }
  auto envelope = update::SignedManifest::from_json(*text);
  if (!envelope) {
    err << "manifest did not parse: " << envelope.error().to_string() << "\n";
    return kExitFailed;
  }
  if (!envelope->verify(*key)) {
    err << kRefusal << "\n";
    return kExitFailed;
  }
  // The body is read as a manifest only after its signature holds.
  if (auto m = envelope->manifest(); !m) {
    err << kRefusal << "\n" << "signed body is not a valid manifest: " << m.error().to_string() << "\n";
    return kExitFailed;
  }
  // The key id comes from the envelope and is printed quoted.
  out << "signature OK: key id " << update::utf8::quoted(envelope->key_id) << ", profile "
      << json_name(envelope->profile) << "\n";
  return kExitOk;
}

}  // namespace

// With no arguments the usage goes to err with kExitUsage; "--help", "-h" or "help" print it on
// out with kExitOk. Each command gets the whole list, since split_args skips index 0, the command
// itself.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    (args.empty() ? err : out) << kUsage;
    return args.empty() ? kExitUsage : kExitOk;
  }
  if (args[0] == "keygen") return keygen(args, out, err);
  if (args[0] == "sign") return sign(args, out, err);
  if (args[0] == "verify") return verify(args, out, err);
  err << "unknown command " << update::utf8::quoted(args[0]) << "\n" << kUsage;
  return kExitUsage;
}

}  // namespace ostrel::release
