#pragma once
// Stand-in desktop programs for the launch tests: small scripts put on a PATH of their own that
// write down the folder they ran in and the exact arguments they received.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vandrels/base/process.hpp"
#include "vandrels/test_support/files.hpp"
#include "vandrels/test_support/temp_dir.hpp"

namespace vandrels::platform::testing {

namespace fs = std::filesystem;

class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("vandrels-platform") {}
};
using test_support::write_file;

struct Invocation {
  std::string cwd;
  std::vector<std::string> args;  // without the program name
  pid_t pid = 0;
  pid_t session = 0;
};

class StandIns {
 public:
  StandIns() {
    fs::create_directories(bin());
    fs::create_directories(records());
  }
  ~StandIns() {
    // Closing our end of the FIFO is what lets lingering stand-ins finish.
    if (hold_ >= 0) ::close(hold_);
  }
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;

  fs::path bin() const { return dir_ / "bin"; }
  fs::path records() const { return dir_ / "records"; }

  // Only the stand-ins are on PATH, so a real desktop program can never be started by a test.
  base::Env env() const { return base::Env::empty().set("PATH", bin().string()); }

  // A script that records its call and exits with `exit_code`, after writing `stderr_text`;
  // with `linger` it stays alive afterwards, as a real editor or terminal would.
  void install(const std::string& name, int exit_code = 0, const std::string& stderr_text = "", bool linger = false) {
    const fs::path record = records() / name;
    std::ostringstream script;
    script << "#!/bin/sh\n"
           // Field 6 of /proc/<pid>/stat is the session id; the command name in field 2 has no blanks here.
           << "read -r _pid _comm _state _ppid _pgrp session _rest < /proc/$$/stat\n"
           << "printf '%s\\0' \"$$\" \"$session\" \"$PWD\" \"$@\" > '" << record.string() << ".args'\n"
           << ": > '" << record.string() << ".done'\n";
    if (!stderr_text.empty()) script << "printf '%s\\n' '" << stderr_text << "' >&2\n";
    if (linger) script << "read -r _ < '" << hold_fifo().string() << "'\n";
    script << "exit " << exit_code << "\n";
    if (linger && hold_ < 0) {
      ASSERT_EQ(::mkfifo(hold_fifo().c_str(), 0600), 0);
      // Read-write, so this open does not wait for a reader.
      hold_ = ::open(hold_fifo().c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(hold_, 0);
    }
    write_file(bin() / name, script.str());
    fs::permissions(bin() / name, fs::perms::owner_all);
  }

  bool ran(const std::string& name) const { return fs::exists(records() / (name + ".done")); }

  // Launched programs are not waited for, so their record shows up some time after the launch.
  std::optional<Invocation> wait_for(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ran(name)) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(records() / (name + ".args"), std::ios::binary);
    std::vector<std::string> fields;
    for (std::string field; std::getline(in, field, '\0');) fields.push_back(field);
    if (fields.size() < 3) return std::nullopt;
    Invocation call{fields[2], {fields.begin() + 3, fields.end()}, std::stoi(fields[0]), std::stoi(fields[1])};
    return call;
  }

  // The launch returns before the program has run; a moment's pause lets a wrongly launched
  // program leave its record before a test checks that it did not run.
  void settle() const { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

 private:
  fs::path hold_fifo() const { return dir_ / "hold"; }

  TempDir dir_;
  int hold_ = -1;
};

}  // namespace vandrels::platform::testing
