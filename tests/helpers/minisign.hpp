#pragma once
// minisign keys and signatures made at test time with Debian's minisign.
#include <filesystem>
#include <string>

#include "helpers/temp_dir.hpp"

namespace pelko::testing {

struct KeyPair {
  std::filesystem::path pub;
  std::filesystem::path sec;
  // The public-key file's text in Base64, the form the app's configuration holds.
  std::string pub_base64() const;
};

// A fresh key pair without a password, in the folder.
KeyPair make_minisign_keys(const TempDir& dir, const std::string& name);

// The signature file's text for the file, made with the key and the trusted comment.
std::string minisign_sign(const KeyPair& key, const std::filesystem::path& file, const std::string& comment,
                          bool legacy = false);

}  // namespace pelko::testing
