// The user side of the command line: messages go to stderr, each question gets the answer the
// options chose (No when they chose none), and there is no device search to run.
#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "core/user_side.h"
#include "resources/string_table.h"

namespace tarv::cli {

class CliUserSide final : public UserSide {
 public:
  explicit CliUserSide(std::map<Str, Answer> answers = {},
                       std::chrono::milliseconds restartWait = std::chrono::milliseconds(10100))
      : answers_(std::move(answers)), restartWait_(restartWait) {}
  void ShowMessage(Str id) override { ShowText(std::string(StringText(id))); }
  void ShowText(const std::string& text) override {
    std::fprintf(stderr, "tarv-cli: %s\n", text.c_str());
  }
  Answer Ask(Str id) override {
    const auto it = answers_.find(id);
    const Answer answer = it == answers_.end() ? Answer::No : it->second;
    std::fprintf(stderr, "tarv-cli: %s %s\n", std::string(StringText(id)).c_str(),
                 answer == Answer::Yes ? "Yes" : "No");
    return answer;
  }
  void SetCaption(const std::string&) override {}
  void RunRestartWait() override {
    std::fprintf(stderr, "tarv-cli: Restarting, please wait...\n");
    std::this_thread::sleep_for(restartWait_);
  }
  bool PickGateway() override { return false; }
  std::string ChooseSaveFile(const FileChoice&) override { return {}; }
  std::string ChooseOpenFile(const FileChoice&) override { return {}; }

 private:
  std::map<Str, Answer> answers_;
  std::chrono::milliseconds restartWait_;
};

}  // namespace tarv::cli
