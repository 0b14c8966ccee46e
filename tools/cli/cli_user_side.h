// The user side of the command line: messages go to stderr, questions get the answer the
// options chose, and there is no device search to run.
#pragma once

#include <cstdio>

#include "core/user_side.h"
#include "resources/string_table.h"

namespace tarv::cli {

class CliUserSide final : public UserSide {
 public:
  explicit CliUserSide(Answer answer = Answer::No) : answer_(answer) {}
  void ShowMessage(int stringId) override { ShowText(std::string(StringText(stringId))); }
  void ShowText(const std::string& text) override {
    std::fprintf(stderr, "tarv-cli: %s\n", text.c_str());
  }
  Answer Ask(int) override { return answer_; }
  void SetCaption(const std::string&) override {}
  bool PickGateway() override { return false; }
  std::string ChooseSaveFile(const FileChoice&) override { return {}; }
  std::string ChooseOpenFile(const FileChoice&) override { return {}; }

 private:
  Answer answer_;
};

}  // namespace tarv::cli
