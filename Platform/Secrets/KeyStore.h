// One secret of the player, kept in the user's Secret Service (libsecret: one item of the schema
// `schema`, in the default collection). Where no Secret Service answers (no session bus, none
// running, no unlocked default collection, or it refuses a write), the secret goes to a fallback
// file, mode 0600 in a 0700 folder, written atomically. Reading tries the Secret Service first,
// then the file. Nothing here makes the service prompt the user.
//
// Any thread, but calls block on the session bus (at most a few seconds): the phone remote calls
// them on the main thread only when it starts serving or resets its pairing. store() throws
// std::system_error when the file cannot be written; the rest never throws but std::bad_alloc.
// The secret never reaches a log line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ondrel {

class KeyStore {
 public:
  // `service` false: the file alone (tests of the fallback).
  KeyStore(std::string schema, std::string label, std::filesystem::path fallback, bool service = true);

  std::optional<std::string> read() const;
  // Stores `secret` in place of any older one (in the Secret Service, else in the file).
  void store(const std::string& secret) const;
  // Removes the secret from both places.
  void remove() const;

  const std::filesystem::path& fallback() const noexcept { return fallback_; }

 private:
  bool serviceReachable() const;
  std::string schema_;
  std::string label_;
  std::filesystem::path fallback_;
  bool service_;
};

}  // namespace ondrel
