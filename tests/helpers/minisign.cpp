/*
 * Makes minisign keys and signatures by running the minisign command through the shell. Each call
 * checks only the exit status and then reads back the file that minisign wrote.
 */
#include "helpers/minisign.hpp"

#include <cstdlib>
#include <stdexcept>

#include "support/encoding.hpp"

namespace pelko::testing {

std::string KeyPair::pub_base64() const { return encoding::base64_encode(read_file(pub)); }

KeyPair make_minisign_keys(const TempDir& dir, const std::string& name) {
  KeyPair k{dir / (name + ".pub"), dir / (name + ".sec")};
  // -W makes the key without a password; the output is discarded, so a failure shows only as the
  // exception.
  const std::string cmd = "minisign -G -p " + k.pub.string() + " -s " + k.sec.string() + " -W >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign -G failed");
  return k;
}

std::string minisign_sign(const KeyPair& key, const std::filesystem::path& file, const std::string& comment,
                          bool legacy) {
  const auto sig = file.string() + ".minisig";
  // The signature goes beside the file and replaces any earlier one. The comment is put inside
  // single quotes, so it must not hold a single quote.
  const std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + key.sec.string() + " -m " +
                          file.string() + " -x " + sig + " -t '" + comment + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign -S failed");
  return read_file(sig);
}

}  // namespace pelko::testing
